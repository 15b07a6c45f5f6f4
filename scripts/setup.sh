#!/usr/bin/env bash
# Installs every Debian package the build and the tests need (scripts/packages.txt)
# and the pages' npm packages. Safe to run again: quiet when nothing is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

wanted=$(grep -v -E '^\s*(#|$)' "$here/packages.txt" | sort -u)
# Node.js with npm is on the machine already on most installs; take Debian's otherwise.
if ! command -v npm >/dev/null 2>&1; then wanted="$wanted nodejs npm"; fi

missing=""
for p in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
  as_root apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $missing >/dev/null
fi

# The pages are built with npm from the lock file.
if [ -f "$top/web/package-lock.json" ]; then
  if [ ! -d "$top/web/node_modules" ] || [ "$top/web/package-lock.json" -nt "$top/web/node_modules/.package-lock.json" ]; then
    (cd "$top/web" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
