#!/usr/bin/env bash
# Compiles the Windows shell (the platform-neutral core and the Win32/WebView2
# backend in src/shell/win) and the program's entry point with mingw-w64 and
# the project's warnings as errors. A compile check only: the Windows build
# proper (cross-built dependencies, linking, Wine tests) is the Windows
# CMake build's.
#   $1  output folder (default: a temporary one)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
command -v "$cxx" >/dev/null || { echo "check-windows-shell: $cxx not found (scripts/install-deps.sh)" >&2; exit 1; }
out="${1:-$(mktemp -d)}"
mkdir -p "$out/gen" "$out/host" "$out/obj"

sdk="$("$root/scripts/fetch-webview2-sdk.sh")/include"
cmake -DSDK_INCLUDE="$sdk" -DOUT="$out/gen" -P "$root/src/shell/win/webview2_sdk.cmake"
# Header-only use of the host's JSON and Brotli headers: declarations only,
# nothing of the host's libraries is linked.
ln -sfn /usr/include/nlohmann "$out/host/nlohmann"
ln -sfn /usr/include/brotli "$out/host/brotli"

flags=(-std=c++20 -Wall -Wextra -Werror -municode -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN
       -I"$root/src" -isystem "$out/gen" -isystem "$sdk" -isystem "$out/host")
status=0
for source in "$root"/src/shell/*.cpp "$root"/src/shell/win/*.cpp "$root/src/main/main.cpp"; do
  name="$(basename "$(dirname "$source")")_$(basename "$source" .cpp)"
  if ! "$cxx" "${flags[@]}" -c "$source" -o "$out/obj/$name.o"; then
    echo "check-windows-shell: $source does not compile" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "check-windows-shell: $(ls "$out/obj" | wc -l) files compile"
exit $status
