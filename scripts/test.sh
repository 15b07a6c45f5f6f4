#!/usr/bin/env bash
# Sets up the machine, checks the formatting, builds everything twice (g++;
# clang++ with ASan, UBSan and thread-safety analysis) and runs every test
# inside a private X server and D-Bus session with an unlocked keyring; then
# the threaded tests once more under ThreadSanitizer.
#
#   scripts/test.sh          everything but the soak
#   scripts/test.sh --soak   only the soak (label "soak", ten minutes; its
#                            FW_SOAK_SECONDS, FW_SOAK_KILLS and FW_SOAK_SEED
#                            are passed on)
#   scripts/test.sh --loaded everything but the soak, beside a load of one
#                            busy process per core (stress-ng --cpu), as on
#                            a machine that builds while it tests
# On two cores: taskset -c 0,1 scripts/test.sh
set -euo pipefail
soak=0
loaded=0
[ "${1:-}" = "--soak" ] && soak=1
[ "${1:-}" = "--loaded" ] && loaded=1
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
if [ "$loaded" = 1 ]; then
  stress-ng --cpu "$(nproc)" --quiet &
  load_pid=$!
  trap 'kill "$load_pid" 2>/dev/null || true; wait "$load_pid" 2>/dev/null || true' EXIT
fi
# shellcheck source=scripts/node-path.sh
. "$top/scripts/node-path.sh"
cd "$top"
jobs=$(nproc)

# The gcc build begins with the formatting: every tracked C++ file as
# .clang-format has it (clang-format 14, Debian's), or nothing is built.
git ls-files -z '*.cpp' '*.hpp' '*.inc' | xargs -0 clang-format-14 --dry-run -Werror
cmake --preset gcc >/dev/null
cmake --build --preset gcc -j "$jobs"

# The soak: the tracking core killed and restarted for ten minutes (g++ build).
if [ "$soak" = 1 ]; then
  "$top/scripts/with-desktop.sh" ctest --preset gcc -L soak --verbose
  echo "test.sh: the soak passed"
  exit 0
fi

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

"$top/scripts/with-desktop.sh" ctest --preset gcc -j "$jobs" -LE soak
"$top/scripts/with-desktop.sh" ctest --preset asan -j "$jobs" -LE soak

# Fuzzing: the libFuzzer programs are built in the asan tree, and its ctest
# run above replayed their seeds; here each runs on new inputs for a few
# seconds (FUZZ_SECONDS, default 15).
"$top/scripts/fuzz.sh" -j "$jobs" "${FUZZ_SECONDS:-15}"

# ThreadSanitizer (clang++): the test programs whose tests run threads, and
# only those (the tsan preset builds no other); see cmake/tsan_suppressions.txt.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
"$top/scripts/with-desktop.sh" ctest --preset tsan -j "$jobs" -LE soak
# The pages begin with their style, as the C++ does: every file as Prettier
# formats it (web/.prettierrc.json) and no ESLint finding
# (web/eslint.config.js), or no page test runs.
if [ -f "$top/web/package.json" ]; then
  (cd "$top/web" && npm run --silent check && npm test --silent)
fi
echo "test.sh: all tests passed"
