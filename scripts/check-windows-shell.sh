#!/usr/bin/env bash
# Compiles the Windows shell (the platform-neutral core and the Win32/WebView2
# backend in src/shell/win) and the program's entry point with mingw-w64 and
# the project's warnings as errors; links the shell into a small Windows GUI
# program (tests/windows/shell_startup.cpp) and, where Wine is installed, runs
# it there: with no WebView2 runtime (Wine has none) and without the loader
# DLL, it must end with 101 and its report on standard error. The Windows
# build proper (cross-built dependencies, the installer, its Wine tests) is
# the Windows CMake build's.
#   $1  output folder (default: a temporary one)
#   $2  the build's generated include root for "project/..." headers
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
command -v "$cxx" >/dev/null || { echo "check-windows-shell: $cxx not found (scripts/install-deps.sh)" >&2; exit 1; }
out="${1:-$(mktemp -d)}"
project_include="${2:?check-windows-shell: the generated project include folder is needed}"
mkdir -p "$out/gen" "$out/host" "$out/obj"

# Fetched by scripts/install-deps.sh: the check itself reaches no registry.
sdk="$("$root/scripts/fetch-webview2-sdk.sh" --cached)/include"
cmake -DSDK_INCLUDE="$sdk" -DOUT="$out/gen" -P "$root/src/shell/win/webview2_sdk.cmake"
# Header-only use of the host's JSON and Brotli headers: declarations only,
# nothing of the host's libraries is linked.
ln -sfn /usr/include/nlohmann "$out/host/nlohmann"
ln -sfn /usr/include/brotli "$out/host/brotli"

flags=(-std=c++20 -Wall -Wextra -Werror -municode -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN
       -I"$root/src" -I"$project_include" -isystem "$out/gen" -isystem "$sdk" -isystem "$out/host")
status=0
for source in "$root"/src/shell/*.cpp "$root"/src/shell/win/*.cpp "$root/src/main/main.cpp"; do
  name="$(basename "$(dirname "$source")")_$(basename "$source" .cpp)"
  if ! "$cxx" "${flags[@]}" -c "$source" -o "$out/obj/$name.o"; then
    echo "check-windows-shell: $source does not compile" >&2
    status=1
  fi
done
[ $status -eq 0 ] || exit $status
echo "check-windows-shell: $(ls "$out/obj" | wc -l) files compile"

# Statically linked: Wine finds no libstdc++ DLLs.
mkdir -p "$out/bare" "$out/loader"
objects=()
for object in "$out"/obj/*.o; do
  [ "$(basename "$object")" = "main_main.o" ] || objects+=("$object")
done
"$cxx" "${flags[@]}" -mwindows -static "$root/tests/windows/shell_startup.cpp" "${objects[@]}" \
  -o "$out/bare/shell_startup.exe" -lole32 -loleaut32 -luuid -lshlwapi -lshell32 -luser32 -lgdi32
cp "$out/bare/shell_startup.exe" "$out/loader/"
cp "$(dirname "$sdk")/x64/WebView2Loader.dll" "$out/loader/"
echo "check-windows-shell: the shell links into a Windows GUI program"

wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
  echo "check-windows-shell: no Wine here; start-up not run"
  exit 0
fi
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Our own wineserver for this prefix, ended when the check ends.
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
expect_101() {  # folder, text the report must hold
  local code=0
  "$wine" "$1/shell_startup.exe" >"$1/stdout" 2>"$1/stderr" </dev/null || code=$?
  if [ $code -ne 101 ]; then
    echo "check-windows-shell: $1: exit status $code, not 101" >&2; cat "$1/stderr" >&2; return 1
  fi
  if ! grep -q "^quillark shell: the application could not be built: .*$2" "$1/stderr"; then
    echo "check-windows-shell: $1: no report naming \"$2\" on standard error:" >&2
    cat "$1/stderr" >&2; return 1
  fi
  echo "check-windows-shell: $(basename "$1"): 101, $(grep -m1 "^quillark shell" "$1/stderr")"
}
expect_101 "$out/bare" "WebView2Loader.dll"
expect_101 "$out/loader" "no usable WebView2 runtime"
