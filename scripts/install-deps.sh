#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: does nothing (quietly) when everything is already there.
set -euo pipefail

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
  # build tools: icon font, icons, Windows resource check
  python3 python3-fonttools python3-brotli python3-pil eot-utils
  binutils-mingw-w64-x86-64
  # the Windows shell's compile check (the WebView2 SDK: below)
  g++-mingw-w64-x86-64-posix
)
# front-end page tests: node with npm (an installed node that brings its own npm will do)
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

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
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The WebView2 SDK for the Windows shell, from NuGet into a cache outside the
# clone (quiet when it is there already).
"$(dirname "$0")/fetch-webview2-sdk.sh" >/dev/null
