#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: does nothing (quietly) when everything is already there.
#   scripts/install-deps.sh             the Linux program and its tests
#   scripts/install-deps.sh --windows   the Windows cross-build and its tests under
#                                       Wine, and the WebView2 SDK (needs dotnet)
set -euo pipefail

windows_packages=(
  # compilers with posix threads (std::thread, std::mutex), tools, zlib
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  # GoogleTest's source (/usr/src/googletest), cross-built with the tests
  googletest
  # dependency sources: apt-get source needs dpkg-source; the builds need these
  dpkg-dev patch make perl xz-utils ca-certificates
  # running the tests; the test hosts' broker; the program's build-time tools
  # (built for this machine: Brotli)
  wine64 python3 build-essential cmake ninja-build pkg-config libbrotli-dev
  # the program's windows under a private X server, read back with xwininfo/xprop
  xvfb x11-utils
)

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # engine
  libssh2-1-dev zlib1g-dev nlohmann-json3-dev
  # shell layer and embedded front end
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli libgl1-mesa-dri
  # tests: GoogleTest, the SSH test host, the real window under Xvfb
  libgtest-dev libgmock-dev openssh-server openssh-client openssl util-linux
  procps xvfb xauth libx11-dev
  # the page in Chromium, the engine of WebView2 (headless), with Arial-metric fonts
  chromium fonts-liberation
  # build tools: icon font, icons
  python3 python3-fonttools python3-brotli python3-pil eot-utils
)
# front-end page tests: node with npm (an installed node that brings its own npm will do)
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
[ "${1:-}" = --windows ] && packages=("${windows_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  # apt may be held by another installer for a while: wait for its lock.
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The WebView2 SDK, from NuGet into a cache outside the clone (quiet when it is
# there already). Only the Windows program needs it, and only its fetch needs
# the dotnet CLI: the Linux program builds without either.
if [ "${1:-}" = --windows ]; then
  "$(dirname "$0")/fetch-webview2-sdk.sh" >/dev/null
fi
