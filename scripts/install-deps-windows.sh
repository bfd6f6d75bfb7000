#!/usr/bin/env bash
# Installs the Debian packages that the Windows cross-build and its tests under
# Wine need. Idempotent: does nothing (quietly) when everything is there.
set -euo pipefail

packages=(
  # compilers with posix threads (std::thread, std::mutex), tools, zlib
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  # GoogleTest's source (/usr/src/googletest), cross-built with the tests
  googletest
  # dependency sources: apt-get source needs dpkg-source; the builds need these
  dpkg-dev patch make perl xz-utils ca-certificates
  # running the tests
  wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
# apt may be held by another installer for a while: wait for its lock.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
