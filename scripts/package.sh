#!/usr/bin/env bash
# Builds the agent for its Debian package and makes the package with CPack,
# from the install rules of cmake/Install.cmake, then checks it with lintian
# (no error or warning may remain). The build is the gcc preset's with the
# flags Debian builds its own packages with (dpkg-buildflags, all hardening
# on: _FORTIFY_SOURCE, stack protector, read-only relocations bound at
# start, ...), in a tree of its own (build/package), so that the tests' tree
# keeps its flags. The package lands in build/package/package/; its path is
# the last line printed.
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"
export DEB_BUILD_MAINT_OPTIONS="hardening=+all${DEB_BUILD_MAINT_OPTIONS:+ $DEB_BUILD_MAINT_OPTIONS}"
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake --preset package \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build --preset package --target fennowick-agent
rm -f build/package/package/*.deb
(cd build/package && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(ls build/package/package/*.deb)
# Its findings go to standard error, so that the last line stays the path.
lintian --fail-on error,warning "$deb" >&2
echo "$top/$deb"
