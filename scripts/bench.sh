#!/usr/bin/env bash
# Builds and runs every benchmark program (bench/*_bench.cpp) in a private desktop.
# Pass names to run only some of them: scripts/bench.sh salvage-bench
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"
cmake --preset gcc >/dev/null
cmake --build --preset gcc
benches=("$@")
if [ ${#benches[@]} -eq 0 ]; then
  for f in bench/*_bench.cpp; do [ -e "$f" ] || continue; n=$(basename "$f" .cpp); benches+=("${n//_/-}"); done
fi
for b in "${benches[@]}"; do
  echo "== $b"
  "$top/scripts/with-desktop.sh" "$top/build/gcc/bench/$b"
done
