"""What the stand-in tests of the Windows program share: a private X server
with Wine's desktop kept up on it, the SSH test host (through the broker of
scripts/test-windows.sh), a test folder with a copy of the program beside the
stand-in runtime and a data folder of its own, the system's handlers of the
Wine prefix pointed at the recorder, and one run of the program with a
scenario, read back from its record."""
import contextlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ORIGIN = "https://quillark.invalid"
REPORT = "quillark shell: the application could not be built: "


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def to_wine(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def from_wine(path):
    check(path[:2].upper() == "Z:", f"not a Z: path: {path}")
    return path[2:].replace("\\", "/")


@contextlib.contextmanager
def xvfb():
    """The X server of the run (scripts/test-windows.sh starts one: Wine's
    desktop lives on it, and a window on another display can't be made), or
    else a private one; yields its display (":N")."""
    if os.environ.get("DISPLAY"):
        yield os.environ["DISPLAY"]
        return
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        check(number.strip(), "Xvfb did not start")
        yield ":" + number.decode().strip()
    finally:
        server.terminate()
        server.wait(timeout=30)


def import_registry(wine, path, lines):
    with open(path, "w", encoding="utf-16") as f:
        f.write("\r\n".join(lines))
    # Files, not pipes: a Wine service that the command starts would hold a
    # pipe open long after the command has ended.
    with open(path + ".err", "w+") as err:
        done = subprocess.run([wine, "reg", "import", to_wine(path)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=err, timeout=120)
        err.seek(0)
        check(done.returncode == 0, f"reg import failed: {err.read()!r}")


@contextlib.contextmanager
def wine_desktop(args, display, seconds=180):
    """Keeps Wine's desktop up on `display` while the block runs (see
    desktop_keeper.cpp): a program started then finds it there. The keeper is
    started again only when it shows that the desktop is not up yet (it could
    make no window); any other failure fails the test."""
    folder = tempfile.mkdtemp(prefix="quillark-desktop.")
    env = dict(os.environ, DISPLAY=display)
    until = time.monotonic() + seconds
    keeper = None
    try:
        for attempt in range(1000):
            out_path = os.path.join(folder, f"keeper-{attempt}.out")
            with open(out_path, "wb") as out:
                keeper = subprocess.Popen([args.wine, args.keeper], env=env, stdin=subprocess.PIPE,
                                          stdout=out, stderr=subprocess.STDOUT)
            def said():
                with open(out_path, "rb") as f:
                    return f.read().decode(errors="replace")
            while keeper.poll() is None and "up" not in said().split() and time.monotonic() < until:
                time.sleep(0.05)
            if "up" in said().split():
                break
            check(time.monotonic() < until, f"Wine's desktop did not come up within {seconds} s")
            check(keeper.returncode == 3, f"the desktop keeper failed ({keeper.returncode}): {said()}")
            print(f"note: Wine's desktop was not up yet ({said().strip()}); starting the keeper again")
        yield
    finally:
        if keeper is not None and keeper.poll() is None:
            keeper.stdin.close()
            try:
                keeper.wait(timeout=30)
            except subprocess.TimeoutExpired:
                keeper.kill()
                keeper.wait()
        shutil.rmtree(folder, ignore_errors=True)


def wait_for(condition, what, seconds=60):
    """Waits until `condition()` holds; fails after `seconds`."""
    until = time.monotonic() + seconds
    while not condition():
        check(time.monotonic() < until, f"{what}: not within {seconds} s")
        time.sleep(0.05)


def processes_of(path):
    """Process ids whose command line names the file `path` (as Unix or Wine
    path: Wine shows a program started by another one by its Windows path)."""
    names = {os.path.abspath(path).lower(), to_wine(path).lower()}
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                first = f.read().split(b"\0")[0].decode(errors="replace").lower()
        except OSError:
            continue
        if first in names:
            found.append(int(pid))
    return found


class TestHost:
    """An SSH test host asked of the broker; it lives as long as the connection."""

    def __init__(self):
        where = os.environ.get("QUILLARK_TEST_BROKER")
        check(where, "no test host broker: run the Windows tests with scripts/test-windows.sh")
        address, _, port = where.rpartition(":")
        self.conn = socket.create_connection((address, int(port)), timeout=120)
        self.conn.sendall(b"host\n")
        self.reader = self.conn.makefile("r")
        values = {}
        for line in self.reader:
            line = line.rstrip("\n")
            if line in ("ready", "failed"):
                break
            key, _, value = line.partition("=")
            values[key] = value
        check(values.get("pid"), "the test host did not start")
        self.address = values["address"]
        self.user = values["user"]
        self.password = values["password"]
        self.state = from_wine(values["state"])
        self.tmp = from_wine(values["tmp"])

    def command_lines(self):
        """The command lines that the host's shell ran the `system` command with."""
        with open(os.path.join(self.state, "calls.jsonl")) as f:
            return [json.loads(line)["command"] for line in f if line.strip()]

    def close(self):
        try:
            self.conn.sendall(b"stop\n")
            self.reader.readline()
        except OSError:
            pass
        self.conn.close()


class Program:
    """A copy of the program in a test folder of its own, with the stand-in
    runtime beside it; the folder's name has a space, as users' do."""

    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="quillark-standin.")
        self.folder = os.path.join(self.root, "Quillark test")
        for sub in ("bin", "log"):
            os.makedirs(os.path.join(self.folder, sub))
        shutil.copy(args.exe, self.folder)
        shutil.copy(args.standin, os.path.join(self.folder, "WebView2Loader.dll"))
        self.exe = os.path.join(self.folder, os.path.basename(args.exe))
        # The web view's data folder and the known-hosts file: this test's own.
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)

    def add_package(self, name, data):
        with open(os.path.join(self.folder, "bin", name), "wb") as f:
            f.write(data)

    def job_logs(self):
        return sorted(n for n in os.listdir(os.path.join(self.folder, "log")) if n.endswith(".pdf"))

    def run(self, scenario, display=None, timeout=240, on_record=None):
        """One run, inside wine_desktop(): Wine's desktop is up by then."""
        return Run(self, scenario, display, timeout, on_record)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Run:
    """One run of the program with a scenario: its exit status, standard
    error, the stand-in's record and what the system's handlers were given.
    `on_record(run, line)` sees each record line as it comes."""

    def __init__(self, program, scenario, display, timeout, on_record):
        self.scenario_path = os.path.join(program.root, f"scenario-{id(self)}.json")
        self.record_path = os.path.join(program.root, f"record-{id(self)}.jsonl")
        self.opened_path = os.path.join(program.root, f"opened-{id(self)}.jsonl")
        with open(self.scenario_path, "w") as f:
            json.dump(scenario, f)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        env.update({
            "QUILLARK_STANDIN_SCENARIO": to_wine(self.scenario_path),
            "QUILLARK_STANDIN_RECORD": to_wine(self.record_path),
            "QUILLARK_OPEN_RECORD": to_wine(self.opened_path),
            # The prefix's local application-data folder names this variable
            # (scripts/test-windows.sh): each run has a data folder of its own.
            "QUILLARK_TEST_LOCAL_APPDATA": to_wine(program.data),
        })
        self.records = []
        self.opened = []
        self._offset = 0
        self._partial = b""
        self.stderr = ""
        started = time.monotonic()
        # Files, not pipes (see register_handlers).
        err_path = self.record_path + ".stderr"
        with open(err_path, "wb") as err:
            process = subprocess.Popen([program.args.wine, program.exe], env=env,
                                       stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        self.pid = process.pid
        try:
            while process.poll() is None:
                check(time.monotonic() - started < timeout,
                      f"the program did not end within {timeout} s")
                self._read(on_record)
                time.sleep(0.05)
        except BaseException:
            process.kill()
            process.wait()
            try:
                self._read(None)
            except Failed:
                pass
            with open(err_path, "rb") as f:
                self.stderr = f.read().decode(errors="replace")
            self.dump()
            raise
        with open(err_path, "rb") as f:
            self.stderr = f.read().decode(errors="replace")
        self.status = process.returncode
        self.seconds = time.monotonic() - started
        try:
            self._read(None)
            self.check_own_data_folder(program)
        except Failed:
            self.dump()
            raise
        self.read_opened()

    def _read(self, on_record):
        """Takes the record's new whole lines (the last piece may be a line
        being written)."""
        if not os.path.exists(self.record_path):
            return
        with open(self.record_path, "rb") as f:
            f.seek(self._offset)
            chunk = f.read()
        self._offset += len(chunk)
        *lines, self._partial = (self._partial + chunk).split(b"\n")
        for text in lines:
            line = json.loads(text)
            self.records.append(line)
            check(line.get("action") != "fault", f"the stand-in saw a fault of the program: {line}")
            if on_record:
                on_record(self, line)

    def dump(self):
        print("--- record (last 60 lines):", file=sys.stderr)
        for line in self.records[-60:]:
            text = json.dumps(line)
            print(text if len(text) < 400 else text[:400] + " ...", file=sys.stderr)
        print("--- stderr:\n" + getattr(self, "stderr", ""), file=sys.stderr)

    def of(self, action, view=None):
        return [r for r in self.records
                if r.get("action") == action and (view is None or r.get("view") == view)]

    def first(self, action, view=None):
        found = self.of(action, view)
        check(found, f"no '{action}' in the record")
        return found[0]

    def index(self, predicate):
        for i, r in enumerate(self.records):
            if predicate(r):
                return i
        return -1

    def read_opened(self):
        if os.path.exists(self.opened_path):
            with open(self.opened_path) as f:
                self.opened = [json.loads(line) for line in f if line.strip()]
        return self.opened

    def wait_opened(self, count, recorder, seconds=60):
        """The system's handlers are processes of their own: waits until
        `count` of them have written down what they were given and none is
        still running, so that no more come from what the program did so far."""
        wait_for(lambda: len(self.read_opened()) >= count and not processes_of(recorder),
                 f"{count} addresses given to the system's handlers (have {self.opened})", seconds)

    def check_own_data_folder(self, program):
        """The web view's data folder is this run's own (see Run)."""
        for r in self.of("create_environment"):
            expected = to_wine(program.data) + "\\" + program.args.identifier
            check(r["data_folder"].lower() == expected.lower(),
                  f"data folder {r['data_folder']}, not the run's own {expected}")


def register_handlers(wine, recorder, folder):
    """Points the Wine prefix's handlers of http, https, mailto, file and
    folders at the recorder."""
    command = '"' + to_wine(recorder) + '" "%1"'
    escaped = command.replace("\\", "\\\\").replace('"', '\\"')
    lines = ["Windows Registry Editor Version 5.00", ""]
    for kind in ("http", "https", "mailto", "file", "Folder", "Directory"):
        lines += [f"[-HKEY_CLASSES_ROOT\\{kind}\\shell\\open\\ddeexec]", "",
                  f"[HKEY_CLASSES_ROOT\\{kind}\\shell\\open\\command]", f'@="{escaped}"', ""]
    for kind in ("http", "https", "mailto"):
        lines += [f"[HKEY_CLASSES_ROOT\\{kind}]", '"URL Protocol"=""', ""]
    path = os.path.join(folder, "handlers.reg")
    import_registry(wine, path, lines)


def x_windows(display):
    """Top-level X windows: [(id, title, width, height)]."""
    done = subprocess.run(["xwininfo", "-root", "-children", "-display", display],
                          capture_output=True, text=True, timeout=30)
    found = []
    for line in done.stdout.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?\s(\d+)x(\d+)\+', line)
        if m:
            found.append((m.group(1), m.group(2), int(m.group(3)), int(m.group(4))))
    return found


def x_icon(display, window):
    """The sizes of the window's _NET_WM_ICON images and the ARGB pixels by size."""
    done = subprocess.run(["xprop", "-display", display, "-id", window, "-f", "_NET_WM_ICON",
                           "32c", "_NET_WM_ICON"], capture_output=True, text=True, timeout=30)
    numbers = [int(n) for n in re.findall(r"\d+", done.stdout.partition("=")[2])]
    images = {}
    while len(numbers) >= 2:
        w, h = numbers[0], numbers[1]
        images[(w, h)] = numbers[2:2 + w * h]
        numbers = numbers[2 + w * h:]
    return images


def x_pid(display, window):
    """The process id that Wine gives the X window (_NET_WM_PID), or None."""
    done = subprocess.run(["xprop", "-display", display, "-id", window, "_NET_WM_PID"],
                          capture_output=True, text=True, timeout=30)
    m = re.search(r"=\s*(\d+)", done.stdout)
    return int(m.group(1)) if m else None


def x_is_mapped(display, window):
    done = subprocess.run(["xwininfo", "-display", display, "-id", window],
                          capture_output=True, text=True, timeout=30)
    return "IsViewable" in done.stdout
