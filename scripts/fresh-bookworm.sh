# A fresh Debian 12 for the scripts that try the agent as a newcomer meets it
# (scripts/test-package.sh, scripts/try-fresh-debian.sh). Sourced, after the
# script has set `fresh_name` (its name in messages), with the script's own
# path and arguments: fresh_enter "$0" "$@".

# Needs root; then runs the script again in a mount namespace of its own, with
# private propagation: the system's mounts are never seen by the machine, and
# they all go with the namespace even when the script is killed.
fresh_enter() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$fresh_name: needs root (debootstrap, chroot and mounts)" >&2
    exit 2
  fi
  if [ "${FW_FRESH_NAMESPACE:-}" != 1 ]; then
    FW_FRESH_NAMESPACE=1 exec unshare --mount --propagation private "$@"
  fi
}

step() { printf '%s: [%4ss] %s\n' "$fresh_name" "$SECONDS" "$*"; }
fail() {
  printf '%s: FAIL: %s\n' "$fresh_name" "$*" >&2
  exit 1
}

# Makes the folder `work` (in /var/tmp) with the system to be in $work/root,
# and removes it when the script ends (FW_FRESH_KEEP=1 keeps it), once
# nothing is mounted there any more.
fresh_work() {
  work=$(mktemp -d "/var/tmp/fw-$fresh_name.XXXXXX")
  root=$work/root
  trap fresh_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
fresh_cleanup() {
  local rc=$?
  set +e
  # Every process started in the system ran in a PID namespace that ended
  # with its command, so nothing holds the mounts any more; innermost first.
  findmnt --list --noheadings --output TARGET | grep -F "$work/" | LC_ALL=C sort -r |
    while read -r target; do umount "$target" 2>/dev/null || umount --lazy "$target"; done
  if [ "${FW_FRESH_KEEP:-}" = 1 ]; then
    echo "$fresh_name: the system stays in $root" >&2
  elif findmnt --list --noheadings --output TARGET | grep -q -F "$work"; then
    echo "$fresh_name: something is still mounted under $work; not removing it" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$rc"
}

# debootstraps a minimal bookworm into $root from the mirrors apt uses on this
# machine (FW_FRESH_MIRROR and FW_FRESH_SECURITY_MIRROR name others), keeping
# debootstrap's downloads in CACHE; mounts what programs in it need and gives
# it bookworm, -updates and -security as a fresh install has them.
fresh_bootstrap() {  # fresh_bootstrap CACHE
  local cache=$1 mirror security
  repo_of() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk -v r="$1" '$2 == r { print $1; exit }'
  }
  mirror=${FW_FRESH_MIRROR:-$(repo_of bookworm)}
  security=${FW_FRESH_SECURITY_MIRROR:-$(repo_of bookworm-security)}
  mirror=${mirror:-http://deb.debian.org/debian/}
  security=${security:-http://deb.debian.org/debian-security/}
  mkdir -p "$cache"
  step "debootstrap bookworm from $mirror into $root"
  debootstrap --variant=minbase --cache-dir="$cache" bookworm "$root" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log" >&2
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
  # No service is started in a chroot.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"
}

# A command in the system, in a PID namespace of its own with its own /proc:
# whatever it leaves running ends with it.
in_root() {
  unshare --pid --fork --kill-child --mount-proc="$root/proc" chroot "$root" "$@"
}
apt_in_root() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Use-Pty=0 -q -y "$@"
}
