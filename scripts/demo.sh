#!/usr/bin/env bash
# Starts the installer against a local demo host, for trying every step
# without an IBM i: the SSH test host with the simulated IBM i `system`
# command on a loopback address of its own, and a made-up package in bin/.
# Prints the address, user and password to type on step 3. When the installer
# ends, the host stops and the made-up package is removed again.
# Needs root (the host uses mount and pid namespaces); expects a built program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
program="$build/dist/quillark-installer"
host_script="$root/tests/support/test_host/test-host.sh"

[ -x "$program" ] || { echo "demo: build the program first (scripts/build.sh)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "demo: the demo host needs root; run it with sudo" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quillark-demo.XXXXXX")"
host_pid=""
package=""
cleanup() {
  [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  [ -n "$package" ] && rm -f "$package"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$host_script" >"$work/host" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 1 600); do
  grep -qx ready "$work/host" && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qx ready "$work/host"; then
  echo "demo: the demo host did not start:" >&2
  cat "$work/host.err" >&2
  exit 1
fi
value() { sed -n "s/^$1=//p" "$work/host"; }

# A package in bin/, unless there is one already.
if ! compgen -G "$build/dist/bin/*.savf" >/dev/null; then
  package="$build/dist/bin/QUILLARK-7.6.1.savf"
  head -c 300000 /dev/urandom >"$package"
fi

cat <<EOF
Demo host (a simulated IBM i) is running. On step 3 type:
  Host / IP:  $(value address)
  User:       $(value user)
  Password:   $(value password)
Close the installer window to stop the demo.
EOF

# The demo host's key is new on every run: keep the program's known hosts
# (and the web view's data) for this run only.
XDG_DATA_HOME="$work/data" "$program"
