#!/usr/bin/env bash
# What the agent costs a machine while it idles with both windows hidden,
# each figure beside the same figure of a yardstick measured in the same run:
# bare-webviews, a bare GTK program with two hidden WebKitGTK views and
# nothing else (src/testing/desktop/bare_webviews_main.cpp). The
# machine's load moves every figure; the yardstick moves with it, so the two
# are read together, and the load average is printed with them.
#
# In a throw-away desktop (a private Xvfb, D-Bus session and home, as the
# tests use):
#  1. Start-up: STARTS starts of each program, one at a time, each with fresh
#     folders: the time from starting the agent (--minimised) to "setup.done"
#     in its start-up log, and from starting the yardstick to its "ready"
#     (its main loop runs with both views made); the median of each.
#  2. Both are started again and left SETTLE seconds after they are ready
#     (on a loaded machine the pages and WebKit go on with their start-up
#     work for many seconds after "setup.done"). Memory: the distinct
#     resident pages of each process tree (a page that several of its
#     processes map counts once) and how many of them no process outside the
#     two trees maps, from /proc/PID/pagemap and /proc/kpagecount (root
#     only; resident-pages). Unlike Pss, this does not fall when other
#     programs share the same libraries.
#  3. CPU: the CPU time each whole tree uses over the next CPU seconds, the
#     two measured over the same seconds (/proc/PID/stat, in clock ticks).
#
#   scripts/idle-cost.sh [SETTLE] [CPU] [STARTS]     defaults 60, 60 and 3
# AGENT names the agent to measure (default build/gcc/src/fennowick-agent);
# the yardstick and resident-pages come from build/gcc/src.
# Target: idle CPU under 0.2% of one core, also on a loaded machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
settle=${1:-60}
cpu=${2:-60}
starts=${3:-3}
agent=${AGENT:-$top/build/gcc/src/fennowick-agent}
bare=$top/build/gcc/src/bare-webviews
pages=$top/build/gcc/src/resident-pages

if [ -z "${FW_IDLE_COST_INNER:-}" ]; then
  for p in "$agent" "$bare" "$pages"; do
    [ -x "$p" ] || { echo "idle-cost: no $p (build the gcc preset first)" >&2; exit 1; }
  done
  FW_IDLE_COST_INNER=1 AGENT="$agent" exec "$top/scripts/with-desktop.sh" "$0" "$settle" "$cpu" "$starts"
fi

hz=$(getconf CLK_TCK)
now_ms() { echo $(($(date +%s%N) / 1000000)); }
load() { cut -d' ' -f1-3 /proc/loadavg; }

pids_started=()
stop_all() {
  local p
  for p in "${pids_started[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids_started[@]}"; do wait "$p" 2>/dev/null || true; done
  pids_started=()
}
trap stop_all EXIT

# Gives each run folders of its own, so that every start is a first start.
fresh_folders() {
  local dir="$HOME/$1"
  mkdir -p "$dir/config" "$dir/data" "$dir/cache"
  export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache"
}

# start_agent NAME: starts the agent; sets started_pid and started_ms (the
# time to "setup.done"), or fails after 120 s.
start_agent() {
  fresh_folders "$1"
  local log="$XDG_CONFIG_HOME/Fennowick/desktop-agent/logs/startup.log" begin
  begin=$(now_ms)
  "$agent" --minimised >"$HOME/$1.out" 2>&1 &
  started_pid=$!
  pids_started+=("$started_pid")
  until grep -q ' setup\.done$' "$log" 2>/dev/null; do
    kill -0 "$started_pid" 2>/dev/null || { echo "idle-cost: the agent ended" >&2; cat "$HOME/$1.out" >&2; exit 1; }
    [ $(($(now_ms) - begin)) -lt 120000 ] || { echo "idle-cost: no setup.done within 120 s" >&2; exit 1; }
    sleep 0.01
  done
  started_ms=$(($(now_ms) - begin))
}

start_bare() {
  fresh_folders "$1"
  local begin
  begin=$(now_ms)
  "$bare" >"$HOME/$1.out" 2>&1 &
  started_pid=$!
  pids_started+=("$started_pid")
  until grep -qx ready "$HOME/$1.out" 2>/dev/null; do
    kill -0 "$started_pid" 2>/dev/null || { echo "idle-cost: bare-webviews ended" >&2; cat "$HOME/$1.out" >&2; exit 1; }
    [ $(($(now_ms) - begin)) -lt 120000 ] || { echo "idle-cost: bare-webviews not ready within 120 s" >&2; exit 1; }
    sleep 0.01
  done
  started_ms=$(($(now_ms) - begin))
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The process and every process below it, the process first.
tree() {
  local queue=("$1") out=() pid child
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
rss_kib() { awk '$1 == "VmRSS:" {print $2}' "/proc/$1/status" 2>/dev/null; }

echo "idle-cost: $(nproc) CPUs, load average $(load) at the start"

# 1. Start-up, one program at a time.
agent_starts=""
bare_starts=""
for i in $(seq 1 "$starts"); do
  start_bare "bare-start-$i"
  bare_starts="$bare_starts $started_ms"
  stop_all
  start_agent "agent-start-$i"
  agent_starts="$agent_starts $started_ms"
  stop_all
done
echo "start-up, $starts starts each, one program at a time (ms):"
echo "  agent to setup.done:   $agent_starts (median $(echo "$agent_starts" | median))"
echo "  bare-webviews to ready:$bare_starts (median $(echo "$bare_starts" | median))"

# 2. Both programs idle side by side.
start_bare bare-idle
bare_pid=$started_pid
start_agent agent-idle
agent_pid=$started_pid
sleep "$settle"
for p in "$agent_pid" "$bare_pid"; do
  kill -0 "$p" 2>/dev/null || { echo "idle-cost: a program ended while idle" >&2; exit 1; }
done
agent_tree=$(tree "$agent_pid")
bare_tree=$(tree "$bare_pid")

echo "${settle} s after both were ready, windows hidden, load average $(load):"
printf '  %-13s %8s  %-16s %9s\n' program pid process "Rss MiB"
declare -A start_ticks
for which in agent bare; do
  if [ "$which" = agent ]; then list=$agent_tree; label=agent; else list=$bare_tree; label=bare-webviews; fi
  for pid in $list; do
    start_ticks[$pid]=$(ticks "$pid")
    awk -v l="$label" -v p="$pid" -v n="$(cat "/proc/$pid/comm" 2>/dev/null || echo '?')" -v r="$(rss_kib "$pid")" \
      'BEGIN {printf "  %-13s %8s  %-16s %9.1f\n", l, p, n, r / 1024}'
  done
done

if [ "$(id -u)" -eq 0 ]; then
  counted=$("$pages" "${agent_tree// /,}" "${bare_tree// /,}" | tr '\n' ' ')
  read -r a_pages a_alone page_bytes b_pages b_alone _ <<<"$counted"
  awk -v ap="$a_pages" -v aa="$a_alone" -v bp="$b_pages" -v ba="$b_alone" -v pb="$page_bytes" \
    -v an="$(echo "$agent_tree" | wc -w)" -v bn="$(echo "$bare_tree" | wc -w)" 'BEGIN {
      m = pb / 1048576
      printf "distinct resident pages of each process tree (of them mapped by no other process):\n"
      printf "  agent (%d processes):         %6.1f MiB (%.1f MiB)\n", an, ap * m, aa * m
      printf "  bare-webviews (%d processes): %6.1f MiB (%.1f MiB)\n", bn, bp * m, ba * m
      printf "  the agent above the yardstick: %+.1f MiB\n", (ap - bp) * m
    }'
else
  echo "distinct resident pages: not measured (page frame numbers need root)"
fi

# 3. CPU, both trees over the same seconds.
sleep "$cpu"
declare -A used_ticks
for pid in $agent_tree $bare_tree; do
  now=$(ticks "$pid")
  # A process that ended meanwhile is not counted.
  [ -n "$now" ] && [ -n "${start_ticks[$pid]:-}" ] || continue
  used_ticks[$pid]=$((now - start_ticks[$pid]))
done
used() {
  local total=0 pid
  for pid in $1; do total=$((total + ${used_ticks[$pid]:-0})); done
  echo "$total"
}
echo "CPU over the next ${cpu} s, process by process:"
for pid in $agent_tree $bare_tree; do
  awk -v p="$pid" -v n="$(cat "/proc/$pid/comm" 2>/dev/null || echo '?')" -v t="${used_ticks[$pid]:-0}" -v hz="$hz" \
    'BEGIN {printf "  %8s  %-16s %6.2f s of CPU\n", p, n, t / hz}'
done
agent_used=$(used "$agent_tree")
bare_used=$(used "$bare_tree")
awk -v a="$agent_used" -v b="$bare_used" -v hz="$hz" -v s="$cpu" -v l="$(load)" 'BEGIN {
  printf "idle CPU, the two trees over the same %d s (load average %s at the end; one tick is %.3f%%):\n", s, l, 100 / hz / s
  printf "  agent:         %.2f s of CPU, %.3f%% of one core (target < 0.2%%)\n", a / hz, 100 * a / hz / s
  printf "  bare-webviews: %.2f s of CPU, %.3f%% of one core\n", b / hz, 100 * b / hz / s
}'
