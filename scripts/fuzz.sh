#!/usr/bin/env bash
# Builds the libFuzzer programs (fuzz/*_fuzz.cpp; preset "fuzz": clang++ with
# ASan and UBSan) and runs each for a number of seconds (default 60). Not part
# of scripts/test.sh. Each program starts from fuzz/seeds/<name> and keeps what
# it learns in build/fuzz/corpus/<name>; inputs that crash it are written to
# build/fuzz/findings/, and the script then ends with a failure.
#   scripts/fuzz.sh [SECONDS] [NAME...]    e.g. scripts/fuzz.sh 300 settings-fuzz
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"

seconds=60
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do n=$(basename "$f" .cpp); targets+=("${n//_/-}"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

out="$top/build/fuzz"
mkdir -p "$out/findings"
failed=0
for t in "${targets[@]}"; do
  echo "== $t (${seconds} s)"
  mkdir -p "$out/corpus/$t"
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$out/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" "$out/corpus/$t" "${seeds[@]}"; then
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: a program found a failing input (see $out/findings)" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
