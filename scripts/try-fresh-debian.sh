#!/usr/bin/env bash
# Runs the README's two commands as a newcomer would meet them: on a fresh
# Debian 12 made with debootstrap (minbase, with -updates and -security, and
# git, with which the newcomer cloned the repository), as root, without a
# display, in a fresh clone of this repository's HEAD. Prints how long each
# command took; their output goes to build/fresh-debian/<n>-<name>.log.
#
#   sudo scripts/try-fresh-debian.sh               scripts/run-agent.sh, then scripts/test.sh
#   sudo scripts/try-fresh-debian.sh 'CMD' ...     these commands, in order, in the same system
#
# A proxy that this machine trusts through certificates of its own (in
# /usr/local/share/ca-certificates, with npm's cafile in /etc/npmrc) is trusted
# in the fresh system too, since its network is this machine's. Everything
# runs in namespaces of the script's own; the system is removed at the end
# (FW_FRESH_KEEP=1 keeps it). Downloaded packages are kept in
# build/fresh-debian/cache for debootstrap only: the commands' own apt-get
# downloads as a fresh machine would. Slow (tens of minutes), so not part of
# scripts/test.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "try-fresh-debian: needs root (debootstrap, chroot and mounts)" >&2
  exit 2
fi
if [ "${FW_FRESH_NS:-}" != 1 ]; then
  FW_FRESH_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi

step() { printf 'try-fresh-debian: [%5ss] %s\n' "$SECONDS" "$*"; }
fail() {
  printf 'try-fresh-debian: FAIL: %s\n' "$*" >&2
  exit 1
}

commands=("$@")
[ ${#commands[@]} -gt 0 ] || commands=("scripts/run-agent.sh" "scripts/test.sh")

out=$top/build/fresh-debian
mkdir -p "$out/cache"
work=$(mktemp -d /var/tmp/fw-fresh-debian.XXXXXX)
root=$work/root

cleanup() {
  local rc=$?
  set +e
  findmnt --list --noheadings --output TARGET | grep -F "$work/" | LC_ALL=C sort -r |
    while read -r target; do umount --lazy "$target"; done
  if [ "${FW_FRESH_KEEP:-}" = 1 ]; then
    echo "try-fresh-debian: the system stays in $root" >&2
  elif findmnt --list --noheadings --output TARGET | grep -q -F "$work"; then
    echo "try-fresh-debian: something is still mounted under $work; not removing it" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

in_root() {
  unshare --pid --fork --kill-child --mount-proc="$root/proc" chroot "$root" \
    env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk '$2 == "bookworm" { print $1; exit }')
mirror=${mirror:-http://deb.debian.org/debian/}
security=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk '$2 == "bookworm-security" { print $1; exit }')
security=${security:-http://deb.debian.org/debian-security/}

step "debootstrap bookworm from $mirror into $root"
debootstrap --variant=minbase --cache-dir="$out/cache" bookworm "$root" "$mirror" \
  >"$out/debootstrap.log" 2>&1 || {
  tail -n 20 "$out/debootstrap.log" >&2
  fail "debootstrap failed"
}
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
mount -t sysfs -o ro sysfs "$root/sys"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"

step "apt: updates, git and ca-certificates (what the newcomer cloned with)"
in_root apt-get -q update >"$out/prepare.log" 2>&1 &&
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Use-Pty=0 -q -y upgrade >>"$out/prepare.log" 2>&1 &&
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Use-Pty=0 -q -y install \
    --no-install-recommends git ca-certificates >>"$out/prepare.log" 2>&1 || {
  tail -n 20 "$out/prepare.log" >&2
  fail "preparing the fresh system failed"
}
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  in_root update-ca-certificates >>"$out/prepare.log" 2>&1 || fail "update-ca-certificates failed"
  if grep -q '^cafile=' /etc/npmrc 2>/dev/null; then grep '^cafile=' /etc/npmrc >"$root/etc/npmrc"; fi
fi

step "a fresh clone of $(git -C "$top" rev-parse --short HEAD) in /root/fennowick"
git clone -q "$top" "$root/root/fennowick"

status=0
n=0
for cmd in "${commands[@]}"; do
  n=$((n + 1))
  log=$out/$n-$(basename "${cmd%% *}" .sh).log
  step "running '$cmd' (log: $log)"
  started=$SECONDS
  rc=0
  in_root bash -c "cd /root/fennowick && $cmd" >"$log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    step "  '$cmd' worked in $((SECONDS - started)) s"
  else
    step "  '$cmd' FAILED (exit $rc) after $((SECONDS - started)) s; the end of its log:"
    tail -n 30 "$log" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && step "every command worked"
exit "$status"
