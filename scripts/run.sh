#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the installer and starts it.
#   scripts/run.sh          the installer
#   scripts/run.sh --demo   the installer with a local demo host instead of an IBM i
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ "${1:-}" = "--demo" ]; then
  exec "$root/scripts/demo.sh"
fi
exec "$root/build/dist/quillark-installer"
