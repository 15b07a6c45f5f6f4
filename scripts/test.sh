#!/usr/bin/env bash
# Sets up the machine, builds everything twice (g++; clang++ with ASan, UBSan and
# thread-safety analysis) and runs every test inside a private X server and
# D-Bus session with an unlocked keyring.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"
jobs=$(nproc)

cmake --preset gcc >/dev/null
cmake --build --preset gcc -j "$jobs"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

"$top/scripts/with-desktop.sh" ctest --preset gcc -j "$jobs"
"$top/scripts/with-desktop.sh" ctest --preset asan -j "$jobs"
if [ -f "$top/web/package.json" ]; then
  (cd "$top/web" && npm test --silent)
fi
echo "test.sh: all tests passed"
