#!/usr/bin/env bash
# Installs the tests' npm packages, at the exact versions of the lock file, into
# the folder $1. Runs npm only when that folder holds no install of this lock file.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dest="$1"
stamp="$dest/node_modules/.installed-lock"
if [ -f "$stamp" ] && cmp -s "$here/package-lock.json" "$stamp"; then
  exit 0
fi
mkdir -p "$dest"
cp "$here/package.json" "$here/package-lock.json" "$dest/"
(cd "$dest" && npm ci --no-audit --no-fund --loglevel=error)
cp "$here/package-lock.json" "$stamp"
