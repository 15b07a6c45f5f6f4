#!/usr/bin/env bash
# Measures what the agent costs while it idles with both windows hidden: the
# built agent is started with --minimised in a throw-away desktop (a private
# Xvfb, D-Bus session and home, as the tests use), and after SETTLE seconds
# the proportional set size (Pss, from /proc/PID/smaps_rollup) and resident
# size of the agent and of each process below it (WebKit's network and web
# content processes, their sandbox) are printed; then the CPU time the whole
# tree uses over the next CPU seconds, from /proc/PID/stat.
#   scripts/idle-cost.sh [SETTLE] [CPU]     defaults 20 and 60
# AGENT names the program to measure (default build/gcc/src/fennowick-agent).
# Targets with both windows hidden: one web content process, the tree under
# 180 MiB Pss, idle CPU under 0.2% of one core.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
settle=${1:-20}
cpu=${2:-60}
agent=${AGENT:-$top/build/gcc/src/fennowick-agent}

if [ -z "${FW_IDLE_COST_INNER:-}" ]; then
  [ -x "$agent" ] || { echo "idle-cost: no agent at $agent (build it first)" >&2; exit 1; }
  FW_IDLE_COST_INNER=1 AGENT="$agent" exec "$top/scripts/with-desktop.sh" "$0" "$settle" "$cpu"
fi

"$agent" --minimised >"$HOME/agent.log" 2>&1 &
agent_pid=$!
stop_agent() { kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; }
trap stop_agent EXIT

# The agent and every process below it, the agent first.
tree() {
  local queue=("$agent_pid") out=() pid child
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    [ -d "/proc/$pid" ] || continue
    out+=("$pid")
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do queue+=("$child"); done
  done
  echo "${out[@]}"
}

# Utime + stime of a process in clock ticks (fields 14 and 15, counted after
# the command name, which may hold blanks).
ticks() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}'; }
kib() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null; }

sleep "$settle"
kill -0 "$agent_pid" 2>/dev/null || { echo "idle-cost: the agent ended" >&2; cat "$HOME/agent.log" >&2; exit 1; }

pids=$(tree)
echo "after ${settle} s, both windows hidden:"
printf '%8s  %-16s %10s %10s\n' pid process "Pss MiB" "Rss MiB"
total_pss=0
total_rss=0
web=0
declare -A start
for pid in $pids; do
  name=$(cat "/proc/$pid/comm" 2>/dev/null || echo "?")
  pss=$(kib "$pid" Pss)
  rss=$(kib "$pid" Rss)
  pss=${pss:-0}
  rss=${rss:-0}
  total_pss=$((total_pss + pss))
  total_rss=$((total_rss + rss))
  [ "$name" = "WebKitWebProces" ] && web=$((web + 1))
  start[$pid]=$(ticks "$pid")
  awk -v p="$pid" -v n="$name" -v s="$pss" -v r="$rss" \
    'BEGIN {printf "%8s  %-16s %10.1f %10.1f\n", p, n, s / 1024, r / 1024}'
done
awk -v s="$total_pss" -v r="$total_rss" -v n="$(echo "$pids" | wc -w)" -v w="$web" \
  'BEGIN {printf "total: %d processes (%d web content), Pss %.1f MiB, Rss %.1f MiB\n", n, w, s / 1024, r / 1024}'

sleep "$cpu"
hz=$(getconf CLK_TCK)
used=0
echo "CPU over the next ${cpu} s:"
for pid in $pids; do
  now=$(ticks "$pid")
  # A process that ended meanwhile is not counted.
  [ -n "$now" ] && [ -n "${start[$pid]:-}" ] || continue
  used=$((used + now - start[$pid]))
  awk -v p="$pid" -v n="$(cat "/proc/$pid/comm" 2>/dev/null)" -v t="$((now - start[$pid]))" -v hz="$hz" \
    'BEGIN {printf "%8s  %-16s %8.2f s\n", p, n, t / hz}'
done
awk -v t="$used" -v hz="$hz" -v s="$cpu" \
  'BEGIN {printf "idle CPU over %d s: %.2f s of CPU, %.3f%% of one core\n", s, t / hz, 100 * t / hz / s}'
