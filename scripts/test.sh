#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test.
#   scripts/test.sh              the normal build
#   scripts/test.sh --sanitize   a second build with AddressSanitizer + UBSan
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
if [ "$sanitize" = OFF ]; then
  "$root/scripts/test-windows.sh"
fi
