#!/usr/bin/env bash
# Cross-builds the Windows program's folder into build-windows/ (or
# $WINDOWS_BUILD_DIR) with mingw-w64: the engine and its tests, statically
# linked. The dependencies come from the cache that scripts/windows-deps.sh
# fills (once per machine). Extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$root/build-windows}"
"$root/scripts/install-deps.sh" --windows
mapfile -t deps < <("$root/scripts/windows-deps.sh")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${deps[@]}" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
