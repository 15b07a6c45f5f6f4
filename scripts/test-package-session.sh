#!/bin/bash
# The user's part of scripts/test-package.sh. It runs inside the test's chroot
# as an ordinary user, in a network and PID namespace of its own, with the
# package installed:
#
#   test-package-session.sh AUTOSTART-TOOL DESKTOP-ENTRY
#
# It starts a private X server and a D-Bus session, starts the agent through
# its desktop entry, checks its start-up markers, its program and its window
# class, turns autostart on for it and starts it again through the autostart
# entry, then turns autostart off.
set -euo pipefail

fail() {
  echo "test-package-session: FAIL: $*" >&2
  exit 1
}
say() { echo "test-package-session: $*"; }

if [ "${1:-}" != --in-session ]; then
  [ $# = 2 ] || fail "usage: test-package-session.sh AUTOSTART-TOOL DESKTOP-ENTRY"
  user=$(id -un)
  [ "$(id -u)" != 0 ] || fail "must run as an ordinary user"
  export HOME=/home/$user USER=$user LOGNAME=$user LANG=C.UTF-8 PATH=/usr/bin:/bin
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_DIRS XDG_DATA_DIRS
  XDG_RUNTIME_DIR=$(mktemp -d) # mode 0700, as a session's runtime folder
  export XDG_RUNTIME_DIR
  cd "$HOME"

  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$XDG_RUNTIME_DIR/display" \
    >"$XDG_RUNTIME_DIR/xvfb.log" 2>&1 &
  for _ in $(seq 100); do
    [ -s "$XDG_RUNTIME_DIR/display" ] && break
    sleep 0.1
  done
  [ -s "$XDG_RUNTIME_DIR/display" ] || fail "Xvfb did not start: $(cat "$XDG_RUNTIME_DIR/xvfb.log")"
  DISPLAY=:$(head -n 1 "$XDG_RUNTIME_DIR/display")
  export DISPLAY
  exec dbus-run-session -- "$0" --in-session "$@"
fi
shift
tool=$1
entry=$2
program=/usr/bin/fennowick-agent
log=$HOME/.config/Fennowick/desktop-agent/logs/startup.log
settings=$HOME/.config/Fennowick/desktop-agent/config/settings.json
autostart=$HOME/.config/autostart/Fennowick.desktop

# The running agents: processes whose program is the installed one. Only this
# session's processes are visible (PID namespace), and an ended one that is
# not yet reaped has no program link, so it is not counted.
agents() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$program" ] && echo "${p#/proc/}"
  done
  return 0
}
# The markers of the latest start (after its line of dashes).
latest_start() { awk '/^[0-9]+ -+$/ { n = 0; delete m } { m[++n] = $0 } END { for (i = 2; i <= n; i++) print m[i] }' "$log"; }
has_marker() { latest_start | cut -d ' ' -f 2- | grep -q -x -F "$1"; }
starts() {
  if [ -f "$log" ]; then grep -c -E '^[0-9]+ -+$' "$log" || true; else echo 0; fi
}
# Waits for a start after the first BEFORE starts to write its last marker.
wait_for_setup() {
  local before=$1 deadline=$((SECONDS + 120))
  until [ "$(starts)" -gt "$before" ] && has_marker setup.done; do
    [ $SECONDS -lt $deadline ] ||
      fail "no new start with \"setup.done\" in startup.log after 120 s: $(latest_start 2>/dev/null)"
    sleep 0.2
  done
}
the_agent() {
  local pids
  pids=$(agents)
  [ "$(wc -w <<<"$pids")" = 1 ] || fail "expected one running agent, found: ${pids:-none}"
  echo "$pids"
}
stop_agent() {
  local pid=$1 deadline=$((SECONDS + 30))
  kill "$pid"
  while [ -n "$(agents)" ]; do
    [ $SECONDS -lt $deadline ] || fail "the agent did not end within 30 s of SIGTERM"
    sleep 0.2
  done
}
expect_markers() {
  local m
  for m in "$@"; do has_marker "$m" || fail "no \"$m\" in this start's markers: $(latest_start)"; done
}

say "starting the agent through $entry"
before=$(starts)
gio launch "$entry"
wait_for_setup "$before"
latest_start | sed 's/^/  startup.log: /'
expect_markers "startup.begin version=$(dpkg-query -W -f='${Version}' fennowick-desktop-agent)" logger.ready token_store.persistent db.ready \
  app.build plugins.ready setup.begin screenshot_notifier.ready autostart.off window.ready \
  tray.ready background_sync.spawn
pid=$(the_agent)

# The main window (its role is the window's label) has the class the entry
# names, so docks and task bars put the window under the entry.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || fail "the entry has no StartupWMClass"
main=""
for id in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Fennowick".*/\1/p'); do
  xprop -id "$id" WM_WINDOW_ROLE | grep -q '= "main"$' && main=$id
done
[ -n "$main" ] || fail "no main window on the display: $(xwininfo -root -children)"
class=$(xprop -id "$main" WM_CLASS)
say "main window $main: $class"
grep -q -E "= \"[^\"]*\", \"$wm_class\"\$" <<<"$class" ||
  fail "the window's class ($class) is not the entry's StartupWMClass ($wm_class)"

# The entry the agent writes names the program the agent runs as: the tool
# takes it where the agent itself does (its /proc/PID/exe link).
exe=$(readlink "/proc/$pid/exe")
[ "$exe" = "$program" ] || fail "the agent runs as $exe, not $program"
[ "$("$tool" "$exe" on)" = on ] || fail "turning autostart on did not answer \"on\""
say "autostart entry written:"
sed 's/^/  Fennowick.desktop: /' "$autostart"
grep -q -x -F "Exec=$program --minimised" "$autostart" ||
  fail "the autostart entry does not start $program --minimised"
stop_agent "$pid"

say "starting the agent through its autostart entry, as a session does"
before=$(starts)
gio launch "$autostart"
wait_for_setup "$before"
latest_start | sed 's/^/  startup.log: /'
expect_markers autostart.on "window.skipped:--minimised"
pid=$(the_agent)
grep -q -E '"autostart": true' "$settings" || fail "settings.json does not mirror autostart: $(cat "$settings")"

[ "$("$tool" "$program" off)" = off ] || fail "turning autostart off did not answer \"off\""
[ ! -e "$autostart" ] || fail "the autostart entry is still there after turning autostart off"
stop_agent "$pid"
say "passed"
