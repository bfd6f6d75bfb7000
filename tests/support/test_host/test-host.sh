#!/usr/bin/env bash
# Starts a real OpenSSH server as a stand-in IBM i host on a loopback address
# of its own (127.0.0.x, port 22), with a password-login test user whose PATH
# holds the simulated `system` command (tests/support/ibmi). Stays in the
# foreground until it gets SIGTERM/SIGINT/SIGHUP, then stops sshd and removes
# its folder. Needs root (mount and pid namespaces).
#
#   test-host.sh [--no-home] [--small-tmp SIZE] [--no-compression] [--ipv6]
#                [--dir DIR] [--keep]
#
#   --no-home         the test user's home folder does not exist
#   --small-tmp SIZE  the host's /tmp is a tmpfs of SIZE (e.g. 256k): disk full
#   --no-compression  sshd refuses transport compression
#   --ipv6            also listen on [::1]:22 (one such host at a time)
#   --dir DIR         use DIR (empty or missing) instead of a new temp folder
#   --keep            leave the folder behind when stopping
#
# When ready it prints key=value lines (address, user, password, dir, tmp,
# state, log, pid) and then "ready". The host's /tmp is the folder `tmp`
# (unless --small-tmp); the `system` command keeps its state and records its
# calls under `state` (on the host: $QUILLARK_TEST_STATE); sshd's DEBUG log
# is `sshd.log`; `pid` is sshd's process id (the parent of every session's
# processes).
#
# Inside the namespaces: copies of passwd/group/shadow with the test user are
# bind-mounted over /etc, /run is a private tmpfs, the folder itself is
# /run/fixture and its `tmp` is /tmp. The real /tmp and /etc stay untouched.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ibmi_dir="$(cd "$here/../ibmi" && pwd)"
user=qtest

fail() {
  echo "test-host: $*" >&2
  exit 1
}

if [ "${1:-}" = "--inside" ]; then
  # Pid 1 of the new namespaces: set up the mounts, then become sshd.
  dir="$2" small_tmp="$3"
  mount --bind "$dir/etc/passwd" /etc/passwd
  mount --bind "$dir/etc/group" /etc/group
  mount --bind "$dir/etc/shadow" /etc/shadow
  mount -t tmpfs -o mode=755 tmpfs /run
  mkdir -p /run/sshd /run/fixture
  mount --bind "$dir" /run/fixture
  mount --bind "$ibmi_dir" /run/fixture/ibmi
  if [ -n "$small_tmp" ]; then
    mount -t tmpfs -o "size=$small_tmp,mode=1777" tmpfs /run/fixture/tmp
  fi
  mount --bind /run/fixture/tmp /tmp
  exec /usr/sbin/sshd -D -e -f /run/fixture/sshd_config 2>>/run/fixture/sshd.log
fi

home=1 small_tmp="" compression=yes ipv6=0 dir="" keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-home) home=0 ;;
    --small-tmp) small_tmp="${2:?--small-tmp needs a size}"; shift ;;
    --no-compression) compression=no ;;
    --ipv6) ipv6=1 ;;
    --dir) dir="${2:?--dir needs a folder}"; shift ;;
    --keep) keep=1 ;;
    *) fail "unknown option $1" ;;
  esac
  shift
done

[ "$(id -u)" -eq 0 ] || fail "must run as root (it uses mount and pid namespaces)"
for tool in /usr/sbin/sshd ssh-keygen openssl unshare setpriv flock pgrep; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps.sh"
done

# Whether something listens on TCP port 22 of a local address, given in the
# hexadecimal form of /proc/net/tcp{,6}.
listening_on() {
  awk -v want="$1:0016" '$4 == "0A" && $2 == want { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

if listening_on 00000000 || listening_on 00000000000000000000000000000000; then
  fail "port 22 is taken on every address (a listener on 0.0.0.0:22 or [::]:22): stop it first"
fi

# One host per address, also across parallel runs: the lock on the address
# is held (by this process and its children) until the host stops.
lock_dir=/tmp/quillark-test-hosts
mkdir -p "$lock_dir"
address=""
for i in $(seq 2 254); do
  exec {lock_fd}>"$lock_dir/127.0.0.$i.lock"
  if flock -n "$lock_fd"; then
    if listening_on "$(printf '%02X00007F' "$i")"; then
      exec {lock_fd}>&-
      continue
    fi
    address="127.0.0.$i"
    break
  fi
  exec {lock_fd}>&-
done
[ -n "$address" ] || fail "no free loopback address for port 22 (127.0.0.2 to 127.0.0.254 all taken)"

if [ "$ipv6" = 1 ]; then
  exec {ipv6_fd}>"$lock_dir/ipv6.lock"
  flock -w 120 "$ipv6_fd" || fail "timed out waiting for [::1]:22"
  listening_on 00000000000000000000000001000000 && fail "[::1]:22 is taken by another program"
fi

if [ -z "$dir" ]; then
  dir="$(mktemp -d "${TMPDIR:-/tmp}/quillark-test-host.XXXXXX")"
else
  mkdir -p "$dir"
fi
dir="$(cd "$dir" && pwd)"
mkdir -p "$dir/etc" "$dir/state" "$dir/tmp" "$dir/ibmi" "$dir/home"
chmod 755 "$dir" "$dir/home"
chmod 1777 "$dir/tmp"
chmod 777 "$dir/state"

uid=4711
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
password="$(openssl rand -hex 12)"
hash="$(openssl passwd -6 "$password")"
if [ "$home" = 1 ]; then
  home_dir=/run/fixture/home/$user
  mkdir -p "$dir/home/$user"
  chown "$uid:$uid" "$dir/home/$user"
else
  home_dir=/run/fixture/home/missing
fi
cp /etc/passwd /etc/group "$dir/etc/"
echo "$user:x:$uid:$uid:Quillark test user:$home_dir:/bin/sh" >>"$dir/etc/passwd"
echo "$user:x:$uid:" >>"$dir/etc/group"
# Only the test user can log in, so the host's shadow holds only that user
# (no copy of the real password hashes).
(umask 077 && echo "$user:$hash:19000:0:99999:7:::" >"$dir/etc/shadow")

ssh-keygen -q -t ed25519 -N '' -C '' -f "$dir/ssh_host_ed25519_key"
{
  echo "ListenAddress $address:22"
  [ "$ipv6" = 1 ] && echo "ListenAddress [::1]:22"
  cat <<EOF
HostKey /run/fixture/ssh_host_ed25519_key
PidFile /run/fixture/sshd.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
PermitRootLogin no
AllowUsers $user
UseDNS no
StrictModes no
PrintMotd no
PrintLastLog no
MaxStartups 100:30:200
LogLevel DEBUG
Compression $compression
SetEnv PATH=/run/fixture/ibmi:/usr/bin:/bin QUILLARK_TEST_STATE=/run/fixture/state
EOF
} >"$dir/sshd_config"
: >"$dir/sshd.log"

# The namespace dies with this script: setpriv makes unshare get SIGKILL when
# this shell goes, and --kill-child passes that on to sshd (pid 1 inside).
setpriv --pdeathsig KILL \
  unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
  bash "$here/test-host.sh" --inside "$dir" "$small_tmp" </dev/null &
unshare_pid=$!

sshd_pid() { pgrep -P "$unshare_pid" 2>/dev/null | head -n1; }

stopping=0
stop() {
  [ "$stopping" = 1 ] && return
  stopping=1
  local pid
  pid="$(sshd_pid || true)"
  # unshare ignores SIGTERM while it waits: signal sshd, pid 1 inside.
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 40); do
    kill -0 "$unshare_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$unshare_pid" 2>/dev/null || true
  wait "$unshare_pid" 2>/dev/null || true
  [ "$keep" = 1 ] || rm -rf "$dir"
}
trap 'stop; exit 0' TERM INT HUP
trap 'stop' EXIT

for _ in $(seq 1 200); do
  [ -s "$dir/sshd.pid" ] && break
  if ! kill -0 "$unshare_pid" 2>/dev/null; then
    echo "test-host: sshd did not start; its log:" >&2
    tail -n 20 "$dir/sshd.log" >&2
    exit 1
  fi
  sleep 0.05
done
[ -s "$dir/sshd.pid" ] || fail "sshd did not get ready within 10 seconds"

cat <<EOF
address=$address
user=$user
password=$password
dir=$dir
tmp=$dir/tmp
state=$dir/state
log=$dir/sshd.log
pid=$(sshd_pid)
ready
EOF

while kill -0 "$unshare_pid" 2>/dev/null; do
  wait "$unshare_pid" || true
done
