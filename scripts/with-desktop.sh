#!/usr/bin/env bash
# Runs a command inside a throw-away desktop: a private Xvfb display, a private
# D-Bus session bus and a gnome-keyring whose Secret Service is unlocked, with
# HOME and the XDG folders in a temporary folder. Used by the tests.
set -euo pipefail
if [ "${1:-}" = "--inner" ]; then
  shift
  # Inside the D-Bus session: unlock a fresh keyring, then run the command.
  echo -n "fennowick-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  exec "$@"
fi

scratch=$(mktemp -d /tmp/fw-desktop.XXXXXX)
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
# Xvfb writes the number and the line's end separately: the line is whole once
# its end is there.
has_display() { [ "$(wc -l <"$scratch/display")" -ge 1 ]; }
for _ in $(seq 1 100); do has_display && break; sleep 0.1; done
has_display || { echo "with-desktop: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- "$0" --inner "$@"
