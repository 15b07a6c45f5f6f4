#!/usr/bin/env bash
# Builds the agent (preset gcc) and makes its Debian package with CPack, from
# the install rules of cmake/Install.cmake. The package lands in
# build/gcc/package/; its path is the last line printed.
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"
cmake --preset gcc >/dev/null
cmake --build --preset gcc --target fennowick-agent
rm -f build/gcc/package/*.deb
(cd build/gcc && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(ls build/gcc/package/*.deb)
echo "$top/$deb"
