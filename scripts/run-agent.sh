#!/usr/bin/env bash
# Sets up the machine, builds the agent and runs it in the current desktop session.
# Arguments are passed to the agent (for example --minimised).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"
cmake --preset gcc >/dev/null
cmake --build --preset gcc --target fennowick-agent
exec "$top/build/gcc/src/fennowick-agent" "$@"
