#!/usr/bin/env bash
# Sets up the machine, checks the formatting, builds everything twice (g++;
# clang++ with ASan, UBSan and thread-safety analysis) and runs every test
# inside a private X server and D-Bus session with an unlocked keyring.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"
jobs=$(nproc)

# The gcc build begins with the formatting: every tracked C++ file as
# .clang-format has it (clang-format 14, Debian's), or nothing is built.
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-14 --dry-run -Werror
cmake --preset gcc >/dev/null
cmake --build --preset gcc -j "$jobs"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

"$top/scripts/with-desktop.sh" ctest --preset gcc -j "$jobs"
"$top/scripts/with-desktop.sh" ctest --preset asan -j "$jobs"

# Fuzzing: the libFuzzer programs are built in the asan tree, and its ctest
# run above replayed their seeds; here each runs on new inputs for a few
# seconds (FUZZ_SECONDS, default 15).
"$top/scripts/fuzz.sh" -j "$jobs" "${FUZZ_SECONDS:-15}"

if [ -f "$top/web/package.json" ]; then
  (cd "$top/web" && npm test --silent)
fi
echo "test.sh: all tests passed"
