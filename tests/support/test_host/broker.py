#!/usr/bin/env python3
"""Starts SSH test hosts for tests that can't start them themselves (the
Windows tests under Wine). Listens on a loopback port; each connection asks
for one thing with its first line and keeps it for as long as it stays open:

  host [test-host.sh options]  a test host; answers its key=value lines
                               (paths as Wine sees them) and "ready". Then
                               "signal N" signals its sessions, "stop" stops it.
  listen                       a silent listener on port 22 of a free
                               loopback address; answers "address=..." and
                               "ready"
  run COMMAND                  runs COMMAND with sh (Windows paths in it made
                               Linux paths); answers its output, then closes

Closing the connection stops what it asked for. Prints "port=N" when ready;
stops on SIGTERM, stopping every host.
"""
import fcntl
import os
import re
import signal
import socket
import subprocess
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "test-host.sh")
PREFIX = os.environ.get("WINEPREFIX", "")


def to_wine(path):
    return "Z:" + path.replace("/", "\\")


def to_linux(match):
    drive, rest = match.group(1).lower(), match.group(2).replace("\\", "/")
    if drive == "z":
        return "/" + rest
    return os.path.join(PREFIX, "dosdevices", drive + ":", rest)


def descendants(root):
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                line = f.read()
            parents[int(name)] = int(line[line.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            pass
    found = [root]
    for pid in found:
        found.extend(p for p, parent in parents.items() if parent == pid)
    return found[1:]


def signal_sessions(sshd, number):
    pids = descendants(sshd)
    if number == signal.SIGKILL:
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
    for pid in pids:
        try:
            os.kill(pid, number)
        except OSError:
            pass


hosts = set()
hosts_lock = threading.Lock()


def stop_host(host):
    # The script stops its sshd and removes its folder on SIGTERM.
    host.terminate()
    try:
        host.wait(timeout=10)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
    with hosts_lock:
        hosts.discard(host)


def stop_all(*_):
    with hosts_lock:
        running = list(hosts)
    for host in running:
        stop_host(host)
    os._exit(0)


def serve_host(conn, reader, options):
    host = subprocess.Popen([SCRIPT] + options, stdout=subprocess.PIPE, text=True)
    with hosts_lock:
        hosts.add(host)
    values = {}
    try:
        for line in host.stdout:
            line = line.rstrip("\n")
            if line == "ready":
                break
            key, _, value = line.partition("=")
            values[key] = value
        else:
            conn.sendall(b"failed\n")
            return
        for key, value in values.items():
            if key in ("dir", "tmp", "state", "log"):
                value = to_wine(value)
            conn.sendall(f"{key}={value}\n".encode())
        conn.sendall(b"ready\n")
        sshd = int(values["pid"])
        for line in reader:
            words = line.split()
            if words[:1] == ["signal"]:
                signal_sessions(sshd, int(words[1]))
                conn.sendall(b"ok\n")
            elif words[:1] == ["stop"]:
                break
    finally:
        try:
            signal_sessions(int(values.get("pid", "0")) or -1, signal.SIGCONT)
        except Exception:
            pass
        stop_host(host)
        try:
            conn.sendall(b"ok\n")
        except OSError:
            pass


def serve_listener(conn, reader):
    os.makedirs("/tmp/quillark-test-hosts", exist_ok=True)
    for i in range(254, 1, -1):
        address = f"127.0.0.{i}"
        lock = open(f"/tmp/quillark-test-hosts/{address}.lock", "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        listener = socket.socket()
        try:
            listener.bind((address, 22))
            listener.listen(16)
        except OSError:
            listener.close()
            lock.close()
            continue
        conn.sendall(f"address={address}\nready\n".encode())
        for _ in reader:
            pass
        listener.close()
        lock.close()
        return
    conn.sendall(b"failed\n")


def serve(conn):
    with conn:
        reader = conn.makefile("r")
        first = reader.readline().rstrip("\n")
        word, _, rest = first.partition(" ")
        if word == "host":
            serve_host(conn, reader, rest.split())
        elif word == "listen":
            serve_listener(conn, reader)
        elif word == "run":
            command = re.sub(r"\b([A-Za-z]):\\([^'\"\s]*)", to_linux, rest)
            done = subprocess.run(["sh", "-c", command], stdout=subprocess.PIPE)
            conn.sendall(done.stdout)


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stop_all)
    print(f"port={server.getsockname()[1]}", flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
