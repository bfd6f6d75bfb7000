#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test: the
# Linux program's, then the Windows program's under Wine.
#   scripts/test.sh              the normal build
#   scripts/test.sh --sanitize   a second build with AddressSanitizer + UBSan (Linux only)
# The Windows part needs the dotnet CLI once (it fetches the WebView2 SDK) and
# the cross-build's Debian packages, Wine among them. When it can't have them,
# the Linux tests still run and the script says which part was left out and
# how to get it; under CI (CI=true) that is a failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

sanitize=OFF
export BUILD_DIR="$root/build"
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=ON
  export BUILD_DIR="$root/build-sanitize"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
"$root/scripts/build.sh" -DQUILLARK_SANITIZE=$sanitize
(cd "$BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
# The Windows engine and its tests under Wine (not with the sanitizers).
[ "$sanitize" = OFF ] || exit 0

left_out() {
  echo >&2
  echo "test: the Windows program's tests did not run: $1" >&2
  echo "test: to run them: $2, then scripts/test-windows.sh" >&2
  if [ "${CI:-}" = true ]; then
    echo "test: CI runs both programs' tests: failing" >&2
    exit 1
  fi
  echo "test: the Linux program's tests above passed" >&2
  exit 0
}
if ! "$root/scripts/fetch-webview2-sdk.sh" --cached >/dev/null 2>&1 && ! command -v dotnet >/dev/null; then
  left_out "fetching the WebView2 SDK from NuGet needs the dotnet CLI, which is not on PATH" \
    "install the .NET SDK so that \`dotnet\` is on PATH"
fi
if ! "$root/scripts/install-deps.sh" --windows; then
  left_out "the cross-build's packages (mingw-w64, Wine) or the WebView2 SDK could not be installed (above)" \
    "scripts/install-deps.sh --windows"
fi
"$root/scripts/test-windows.sh"
