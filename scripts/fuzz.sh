#!/usr/bin/env bash
# Builds the libFuzzer programs (fuzz/*_fuzz.cpp) and runs each for a number
# of seconds (default 60), at most JOBS programs at a time (-j, default 1).
# They are built in the "asan" preset, which the tests use too (clang++ with
# ASan and UBSan, Debug); FUZZ_PRESET=fuzz builds them optimised in a tree of
# their own, which finds more per minute on long runs.
#
# Each program starts from fuzz/seeds/<name> and keeps what it learns in
# build/fuzz-runs/corpus/<name>; its output goes to build/fuzz-runs/logs/<name>.log
# and an input that breaks it to build/fuzz-runs/findings/<name>-*. The script
# prints one line per program (executions, seconds, outcome) and ends with a
# failure when any program found something.
#   scripts/fuzz.sh [-j JOBS] [SECONDS] [NAME...]   e.g. scripts/fuzz.sh -j 3 600
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"

jobs=1
if [ $# -gt 1 ] && [ "$1" = "-j" ]; then
  jobs=$2
  shift 2
fi
seconds=60
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do n=$(basename "$f" .cpp); targets+=("${n//_/-}"); done
fi
preset=${FUZZ_PRESET:-asan}

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"

out="$top/build/fuzz-runs"
mkdir -p "$out/findings" "$out/logs"

# Runs one program; its log holds libFuzzer's final statistics.
run_one() {
  local t=$1
  mkdir -p "$out/corpus/$t"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$top/build/$preset/fuzz/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" "$out/corpus/$t" "fuzz/seeds/$t" >"$out/logs/$t.log" 2>&1
}

# One line per program from its log.
report() {
  local t=$1 rc=$2
  local log="$out/logs/$t.log" execs secs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  if [ "$rc" -eq 0 ]; then
    printf '%-26s %12s executions %6s s  no findings\n' "$t" "${execs:-?}" "${secs:-?}"
  else
    printf '%-26s %12s executions %6s s  FAILED (%s)\n' "$t" "${execs:-?}" "${secs:-?}" "$log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed|artifact_prefix|Test unit written)' "$log" | head -5 | sed 's/^/    /'
  fi
}

echo "fuzz.sh: ${#targets[@]} programs, ${seconds} s each, ${jobs} at a time ($preset)"
declare -A running=()  # pid -> program
failed=0
# Waits for whichever program ends first and reports it.
reap() {
  local pid rc=0
  wait -n -p pid "${!running[@]}" || rc=$?
  report "${running[$pid]}" "$rc"
  [ "$rc" -eq 0 ] || failed=1
  unset "running[$pid]"
}
for t in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$jobs" ]; do reap; done
  run_one "$t" &
  running[$!]=$t
done
while [ ${#running[@]} -gt 0 ]; do reap; done

if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: a program found a failing input (see $out/findings)" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
