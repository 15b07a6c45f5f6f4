#!/usr/bin/env bash
# Runs a command inside a throw-away desktop: a private Xvfb display, a private
# D-Bus session bus and a gnome-keyring whose Secret Service is unlocked, with
# HOME and the XDG folders in a temporary folder. Used by the tests, and by
# scripts/run-agent.sh for its demonstration.
#
# With FW_DESKTOP_DIR set to an existing folder, the desktop lives in that
# folder instead, and it stays there afterwards with what the command left in
# it (the caller removes it); temporary files (TMPDIR) go there too, and what
# the session bus and its services print goes to desktop.log there.
set -euo pipefail
if [ "${1:-}" = "--inner" ]; then
  shift
  # The bus and the services it starts write to the folder's desktop.log; the
  # command gets the caller's standard output and error back (kept on
  # descriptors 5 and 4).
  if [ -n "${FW_DESKTOP_DIR:-}" ] && { true >&4 >&5; } 2>/dev/null; then exec 1>&5 2>&4 4>&- 5>&-; fi
  # Inside the D-Bus session: unlock a fresh keyring, then run the command.
  echo -n "fennowick-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  exec "$@"
fi

if [ -n "${FW_DESKTOP_DIR:-}" ]; then
  scratch=$(cd "$FW_DESKTOP_DIR" && pwd)
  keep=true
  mkdir -p "$scratch/tmp"
  export TMPDIR="$scratch/tmp"
else
  scratch=$(mktemp -d /tmp/fw-desktop.XXXXXX)
  keep=false
fi
cleanup() {
  if [ -n "${xvfb_pid:-}" ]; then
    # Waited for, so that its socket and lock file are gone when this ends.
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  $keep || rm -rf "$scratch"
}
trap cleanup EXIT
# An interrupt or a hang-up ends the script through its EXIT trap too.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
# Xvfb writes the number and the line's end separately: the line is whole once
# its end is there. It is waited for as long as it runs (a loaded machine
# may take long to start it), up to two minutes.
has_display() { [ "$(wc -l <"$scratch/display")" -ge 1 ]; }
for _ in $(seq 1 1200); do has_display && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
has_display || { echo "with-desktop: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The session bus listens inside the folder too (the system's session
# configuration puts its socket in /tmp), so that not even a bus killed by a
# signal leaves a file behind outside it.
bus_config=()
mkdir -p "$scratch/dbus"
if sed "s|<listen>unix:tmpdir=/tmp</listen>|<listen>unix:dir=$scratch/dbus</listen>|" \
  /usr/share/dbus-1/session.conf >"$scratch/dbus/session.conf" &&
  grep -q "unix:dir=$scratch/dbus" "$scratch/dbus/session.conf"; then
  bus_config=(--config-file="$scratch/dbus/session.conf")
fi
# Not exec'd: the trap above must still end the X server.
if $keep; then
  # What the bus and the services it starts print (activations, their
  # complaints when the X server goes) goes to a log instead of the terminal.
  exec 4>&2 5>&1
  dbus-run-session "${bus_config[@]}" -- "$0" --inner "$@" >>"$scratch/desktop.log" 2>&1
else
  dbus-run-session "${bus_config[@]}" -- "$0" --inner "$@"
fi
