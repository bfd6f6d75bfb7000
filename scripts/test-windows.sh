#!/usr/bin/env bash
# Cross-builds the Windows engine and its tests (scripts/build-windows.sh) and
# runs them under Wine with ctest: a private Wine prefix in the build folder,
# one wineserver kept alive for the whole run, and the SSH test hosts started
# on the Linux side by tests/support/test_host/broker.py. Everything started
# here is stopped when the run ends. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$root/build-windows}"
export WINDOWS_BUILD_DIR="$build"
"$root/scripts/build-windows.sh"

wine_dir=/usr/lib/wine
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
# No Mono or Gecko set-up dialogs: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
broker_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$broker_pid" ] && kill -TERM "$broker_pid" 2>/dev/null && wait "$broker_pid" 2>/dev/null
  "$wine_dir/wineserver" -k 2>/dev/null || true
  "$wine_dir/wineserver" -w 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the Wine prefix $WINEPREFIX"
  "$wine_dir/wine64" wineboot --init >/dev/null 2>&1
  # Its server lingers for a few seconds; the persistent one below can only
  # start once it has gone.
  "$wine_dir/wineserver" -w
fi
# A private X server for the whole run. Wine's desktop process starts with the
# first program of the prefix and must have a display, or no later program
# can make a window; the tests of the program's windows also start X servers
# of their own when run alone.
display_file="$(mktemp "${TMPDIR:-/tmp}/quillark-display.XXXXXX")"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$display_file")"
export DISPLAY
rm -f "$display_file"
[ "$DISPLAY" != ":" ] || { echo "test-windows: Xvfb did not start" >&2; exit 1; }

# One wineserver for every test: a cold start costs seconds per test.
"$wine_dir/wineserver" -p
# Wine's own services start with the first program and live on: start them
# here, away from ctest's output pipes, which they would otherwise hold open.
"$wine_dir/wine64" wineboot >/dev/null 2>&1 </dev/null

# The user's local application-data folder, as the system's known-folder API
# gives it, comes from the prefix's shell-folder setting; here it names a
# variable, so that each run of the program under test can have a folder of
# its own (the stand-in tests set it per run). The program itself reads no
# environment variable: this is the system's configuration, as an
# administrator can set it on Windows.
local_appdata="$build/wine-user/AppData/Local"
mkdir -p "$local_appdata"
export QUILLARK_TEST_LOCAL_APPDATA="Z:${local_appdata//\//\\}"
"$wine_dir/wine64" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
  /v 'Local AppData' /t REG_EXPAND_SZ /d '%QUILLARK_TEST_LOCAL_APPDATA%' /f >/dev/null </dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/quillark-broker.XXXXXX")"
"$root/tests/support/test_host/broker.py" >"$work/out" &
broker_pid=$!
for _ in $(seq 1 100); do
  grep -q '^port=' "$work/out" && break
  sleep 0.1
done
port="$(sed -n 's/^port=//p' "$work/out")"
rm -rf "$work"
[ -n "$port" ] || { echo "test-windows: the test host broker did not start" >&2; exit 1; }
export QUILLARK_TEST_BROKER="127.0.0.1:$port"

cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
