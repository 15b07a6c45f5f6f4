#!/usr/bin/env bash
# Sets up the machine, builds the agent and runs it in the current desktop
# session. Arguments are passed to the agent (for example --minimised).
#
# Without a desktop (neither DISPLAY nor WAYLAND_DISPLAY set) it runs a
# demonstration instead: a private X server and D-Bus session, the fake
# service, the agent paired through the settings view, a minute of tracking
# driven through the page (see src/demo/first_run_demo_main.cpp).
# Everything it makes stays in one temporary folder, which it names at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cd "$top"

# The fake service too, for trying the agent against it (see README.md).
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  targets=(fennowick-agent fake-service)
else
  echo "run-agent: no display (DISPLAY and WAYLAND_DISPLAY are not set): running a one-minute demonstration in a private desktop instead"
  targets=(fennowick-agent fake-service first-run-demo)
fi

echo "build: configuring (build/gcc)…" >&2
cmake --preset gcc >/dev/null
echo "build: compiling ${targets[*]}…" >&2
cmake --build --preset gcc --target "${targets[@]}"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$top/build/gcc/src/fennowick-agent" "$@"
fi

folder=$(mktemp -d "${TMPDIR:-/tmp}/fennowick-demo.XXXXXX")
echo "run-agent: the demonstration's folder is $folder"
status=0
FW_DESKTOP_DIR="$folder" "$top/scripts/with-desktop.sh" "$top/build/gcc/src/first-run-demo" "$folder" || status=$?
if [ "$status" -eq 0 ]; then
  echo "run-agent: the demonstration worked; its pictures and logs stay in $folder (rm -rf it when done)"
elif [ "$status" -eq 130 ] || [ "$status" -eq 143 ]; then
  echo "run-agent: the demonstration was interrupted; what it made so far is in $folder" >&2
else
  echo "run-agent: the demonstration FAILED (exit $status); its logs are in $folder/logs" >&2
fi
exit "$status"
