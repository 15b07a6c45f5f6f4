#!/usr/bin/env bash
# Tries the Debian package on a fresh Debian 12, as a user would meet it:
#  1. debootstraps a minimal bookworm into a temporary folder, with the mirrors
#     apt uses on this machine (bookworm, -updates, -security);
#  2. lets apt resolve and install the package's dependencies and recommended
#     packages, notes what the system holds, then installs the package itself;
#  3. checks the package (everything under /usr, no maintainer scripts, the
#     desktop entry, the icons, no path of the build machine in the program,
#     every library found) and that installing it wrote nothing in any home;
#  4. as an ordinary user, under a private X server and D-Bus session, starts
#     the agent through its menu entry and checks its start-up markers and that
#     its window class is the entry's StartupWMClass; turns autostart on for the
#     running agent and checks that the entry starts /usr/bin/fennowick-agent
#     --minimised, starts the agent through that entry as a session would, and
#     turns autostart off again (scripts/test-package-session.sh);
#  5. purges the package and checks that the system holds exactly what it held
#     before the package came.
# Everything runs in namespaces of the script's own: no mount is seen outside,
# and no process outlives the script. The folder is removed at the end.
#
#   scripts/test-package.sh [PACKAGE.deb]
#
# Without an argument the package is built first (scripts/package.sh). Needs
# root. Slow (debootstrap and apt: tens of minutes on a busy machine), so it is
# not part of scripts/test.sh. Downloaded packages are kept in
# build/package-test-cache, so a second run downloads nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fresh_name=test-package
# shellcheck source=scripts/fresh-bookworm.sh
. "$top/scripts/fresh-bookworm.sh"
fresh_enter "$0" "$@"

if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  step "building the package"
  deb=$("$top/scripts/package.sh" | tail -n 1)
fi
[ -f "$deb" ] || fail "no package at $deb"
package=$(dpkg-deb -f "$deb" Package)

# The tool that writes the autostart entry through the agent's own code.
step "building the test programs"
cmake --preset gcc >/dev/null
cmake --build --preset gcc --target autostart-tool >/dev/null
tool=$top/build/gcc/src/autostart-tool

cache=$top/build/package-test-cache
mkdir -p "$cache/apt"
fresh_work
fresh_bootstrap "$cache/debootstrap"
mount --bind "$cache/apt" "$root/var/cache/apt/archives"
# dpkg need not flush a throwaway system.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/test-unsafe-io"

step "apt: updates, and the test's own tools (X server, X clients, gio, D-Bus)"
apt_in_root update >/dev/null
# A fresh install is up to date with -updates and -security.
apt_in_root upgrade >"$work/apt-upgrade.log" 2>&1 || {
  tail -n 20 "$work/apt-upgrade.log" >&2
  fail "upgrading the fresh system failed"
}
apt_in_root install --no-install-recommends xvfb x11-utils libglib2.0-bin dbus-daemon \
  >"$work/apt-tools.log" 2>&1 || {
  tail -n 20 "$work/apt-tools.log" >&2
  fail "installing the test tools failed"
}
in_root useradd --create-home --shell /bin/bash fwuser

step "apt: the package's dependencies and recommended packages"
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
[ -n "$depends" ] || fail "the package names no dependencies"
apt_in_root satisfy "$depends${recommends:+, $recommends}" >"$work/apt-deps.log" 2>&1 || {
  tail -n 20 "$work/apt-deps.log" >&2
  fail "apt cannot satisfy: $depends${recommends:+, $recommends}"
}
step "  $(grep -E '^[0-9]+ upgraded' "$work/apt-deps.log")"

# What the system holds, by path, without the folders that change on their
# own (apt's lists and caches, logs, the runtime and temporary folders) and
# the home folders, which the agent fills as it runs and which are compared on
# their own around the install and the purge.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
    -o -path ./tmp -o -path ./var/tmp -o -path ./var/cache -o -path ./var/log \
    -o -path ./var/lib/apt/lists -o -path ./home -o -path ./root \) -prune -o -print) |
    LC_ALL=C sort
}
snapshot >"$work/before.txt"
homes() { (cd "$root" && find ./home ./root -xdev | LC_ALL=C sort); }
homes >"$work/homes-before.txt"

step "apt: installing $(basename "$deb")"
mkdir -p "$root/tmp/fw-test"
cp "$deb" "$root/tmp/fw-test/"
apt_in_root install "/tmp/fw-test/$(basename "$deb")" >"$work/apt-package.log" 2>&1 || {
  tail -n 20 "$work/apt-package.log" >&2
  fail "apt cannot install the package"
}
grep -q -E ', 1 newly installed,' "$work/apt-package.log" ||
  fail "installing the package brought more than itself: $(grep -E 'newly installed' "$work/apt-package.log")"

step "checking the installed package"
in_root dpkg-query -W -f='${Status}\n' "$package" | grep -q 'install ok installed' ||
  fail "dpkg does not know $package as installed"
in_root dpkg -L "$package" >"$work/files.txt"
outside=$(grep -v -E '^(/\.|/usr(/.*)?)$' "$work/files.txt" || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"
extra=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v -E '^\./(control|md5sums)?$' || true)
[ -z "$extra" ] || fail "the package has maintainer scripts or other control files: $extra"
for field in Maintainer Section Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field field"
done
grep -q 'libwebkit2gtk-4.1-0' <<<"$depends" || fail "the dependencies do not name WebKitGTK: $depends"
[ "$(homes)" = "$(cat "$work/homes-before.txt")" ] || fail "installing the package wrote in a home folder"

program=/usr/bin/fennowick-agent
[ -x "$root$program" ] || fail "$program is missing or not executable"
[ "$(stat -c '%a %U' "$root$program")" = "755 root" ] || fail "$program is not mode 755, owned by root"
missing=$(in_root ldd "$program" | grep 'not found' || true)
[ -z "$missing" ] || fail "libraries missing for $program: $missing"
if grep -a -q -F -e "$top" -e "$(realpath "$top")" "$root$program"; then
  fail "$program names the source or build tree ($top)"
fi

entry=$(grep -E '^/usr/share/applications/[^/]+\.desktop$' "$work/files.txt" || true)
[ "$(wc -l <<<"$entry")" = 1 ] && [ -n "$entry" ] || fail "expected one desktop entry, found: $entry"
desktop-file-validate "$root$entry" || fail "$entry does not validate"
id=$(basename "$entry" .desktop)
[ "$(sed -n 's/^Icon=//p' "$root$entry")" = "$id" ] || fail "the entry's icon is not named $id"
for size in 32 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "no ${size}-pixel icon at ${png#"$root"}"
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "${png#"$root"} is not $size pixels"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"

step "starting the installed agent as a user (private X server and D-Bus session)"
cp "$tool" "$top/scripts/test-package-session.sh" "$root/tmp/fw-test/"
chmod 0755 "$root/tmp/fw-test" "$root/tmp/fw-test/"*
# A network namespace of its own too: the X server's and D-Bus's sockets
# cannot meet those of the machine, and the agent reaches no service.
unshare --net --pid --fork --kill-child --mount-proc="$root/proc" \
  sh -c 'ip link set lo up && chroot "$1" runuser -u fwuser -- \
           /tmp/fw-test/test-package-session.sh /tmp/fw-test/autostart-tool "$2"; exit $?' \
  sh "$root" "$entry" || fail "the agent's session check failed"

homes >"$work/homes-used.txt"
step "apt: purging $package"
apt_in_root purge "$package" >"$work/apt-purge.log" 2>&1 || {
  tail -n 20 "$work/apt-purge.log" >&2
  fail "apt cannot purge the package"
}
if in_root dpkg-query -W -f='${Status}\n' "$package" >/dev/null 2>&1; then
  fail "dpkg still knows $package: $(in_root dpkg-query -W -f='${Status}' "$package")"
fi
while read -r path; do
  [ -d "$root$path" ] && continue
  [ ! -e "$root$path" ] && [ ! -L "$root$path" ] || fail "$path is still there after the purge"
done <"$work/files.txt"
[ "$(homes)" = "$(cat "$work/homes-used.txt")" ] || fail "purging the package changed a home folder"
snapshot >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt" >"$work/left.diff"; then
  cat "$work/left.diff" >&2
  fail "the system after the purge differs from the system before the install"
fi
step "passed"
