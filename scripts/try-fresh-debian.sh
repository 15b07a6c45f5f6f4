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
# runs in namespaces of the script's own (scripts/fresh-bookworm.sh); the
# system is removed at the end (FW_FRESH_KEEP=1 keeps it). debootstrap's
# downloads are kept in build/fresh-debian/cache; the commands' own apt-get
# downloads as a fresh machine would. Slow (tens of minutes), so not part of
# scripts/test.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fresh_name=try-fresh-debian
# shellcheck source=scripts/fresh-bookworm.sh
. "$top/scripts/fresh-bookworm.sh"
fresh_enter "$0" "$@"

commands=("$@")
[ ${#commands[@]} -gt 0 ] || commands=("scripts/run-agent.sh" "scripts/test.sh")

out=$top/build/fresh-debian
mkdir -p "$out"
fresh_work
fresh_bootstrap "$out/cache"

# The commands run as a newcomer's login shell would have them: no display,
# nothing of this script's environment.
as_newcomer() {
  in_root env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

step "apt: updates, git and ca-certificates (what the newcomer cloned with)"
apt_in_root update >"$out/prepare.log" 2>&1 &&
  apt_in_root upgrade >>"$out/prepare.log" 2>&1 &&
  apt_in_root install --no-install-recommends git ca-certificates >>"$out/prepare.log" 2>&1 || {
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
  as_newcomer bash -c "cd /root/fennowick && $cmd" >"$log" 2>&1 || rc=$?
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
