"""A small client of Chromium's DevTools protocol over a pipe, for tests.

Chromium runs headless in its own process group with --remote-debugging-pipe:
it reads NUL-terminated JSON commands on its descriptor 3 and writes answers
and events on its descriptor 4. Every wait has a time-out; the browser is
ended by its process group id.
"""

import base64
import fcntl
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time


class DevToolsError(Exception):
    pass


def chromium_path():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    raise DevToolsError("no chromium on PATH (scripts/install-deps.sh installs it)")


def _above_4(fd):
    high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return high


class Browser:
    """One headless Chromium. Events go to the handlers registered by method."""

    def __init__(self, width=1024, height=800):
        self._profile = tempfile.mkdtemp(prefix="quillark-chromium-")
        command = [
            chromium_path(),
            "--headless=new",
            "--remote-debugging-pipe",
            "--user-data-dir=" + self._profile,
            "--window-size=%d,%d" % (width, height),
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-gpu",
            "--mute-audio",
            "--disable-extensions",
            "--disable-sync",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-domain-reliability",
            "--disable-client-side-phishing-detection",
            "--disable-default-apps",
            "--no-pings",
            "--password-store=basic",
            "--use-mock-keychain",
            # Nothing leaves loopback: no name resolves but our own addresses.
            "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
            "about:blank",
        ]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium refuses to run as root otherwise
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        # The child's ends above 4, so that placing them at 3 and 4 overwrites
        # neither.
        to_browser_read = _above_4(to_browser_read)
        from_browser_write = _above_4(from_browser_write)

        def descriptors():
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)

        self._log = open(os.path.join(self._profile, "chromium.log"), "wb")
        self.process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=self._log,
            stderr=self._log,
            preexec_fn=descriptors,
            # Our descriptors are all close-on-exec; only 3 and 4, placed
            # there by dup2, reach the browser.
            close_fds=False,
            start_new_session=True,
            env=dict(os.environ, HOME=self._profile),
        )
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._lock = threading.Lock()
        self._next_id = 1
        self._waiting = {}
        self._handlers = {}
        self._closed = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    # --- the pipe ---------------------------------------------------------

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self._from_browser, 1 << 20)
            except OSError:
                chunk = b""
            if not chunk:
                break
            pending += chunk
            while b"\0" in pending:
                raw, pending = pending.split(b"\0", 1)
                self._dispatch(json.loads(raw))
        self._closed.set()
        with self._lock:
            for slot in self._waiting.values():
                slot.put({"error": {"message": "the browser went away"}})

    def _dispatch(self, message):
        if "id" in message:
            with self._lock:
                slot = self._waiting.pop(message["id"], None)
            if slot is not None:
                slot.put(message)
            return
        for handler in list(self._handlers.get(message.get("method"), [])):
            handler(message.get("params", {}), message.get("sessionId"))

    def on(self, method, handler):
        """handler(params, session_id), called on the reader thread."""
        self._handlers.setdefault(method, []).append(handler)

    def send_async(self, method, params=None, session=None):
        """Sends a command; returns a queue that gets its answer."""
        slot = queue.Queue(maxsize=1)
        with self._lock:
            if self._closed.is_set():
                raise DevToolsError("the browser went away")
            number = self._next_id
            self._next_id += 1
            self._waiting[number] = slot
            message = {"id": number, "method": method, "params": params or {}}
            if session:
                message["sessionId"] = session
            data = json.dumps(message).encode() + b"\0"
            while data:
                written = os.write(self._to_browser, data)
                data = data[written:]
        return slot

    @staticmethod
    def result(slot, method="", timeout=60):
        try:
            answer = slot.get(timeout=timeout)
        except queue.Empty:
            raise DevToolsError("no answer to %s within %s s" % (method, timeout)) from None
        if "error" in answer:
            raise DevToolsError("%s: %s" % (method, answer["error"].get("message")))
        return answer.get("result", {})

    def send(self, method, params=None, session=None, timeout=60):
        return self.result(self.send_async(method, params, session), method, timeout)

    def new_page(self):
        """A fresh page target, attached in flat mode."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})[
            "sessionId"
        ]
        return Page(self, target, session)

    def close(self):
        try:
            if not self._closed.is_set():
                self.send_async("Browser.close")
            self.process.wait(timeout=15)
        except Exception:
            pass
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(timeout=15)
        os.close(self._to_browser)
        self._reader.join(timeout=5)
        os.close(self._from_browser)
        self._log.close()
        shutil.rmtree(self._profile, ignore_errors=True)


# Keys by DevTools name: (code, Windows virtual key code, text).
KEYS = {
    "Tab": ("Tab", 9, ""),
    "Enter": ("Enter", 13, "\r"),
    "F5": ("F5", 116, ""),
    "Escape": ("Escape", 27, ""),
    "Backspace": ("Backspace", 8, ""),
    "End": ("End", 35, ""),
}
MODIFIERS = {"Alt": 1, "Control": 2, "Meta": 4, "Shift": 8}


class Page:
    """One attached page: script, input, screenshots."""

    def __init__(self, browser, target, session):
        self.browser = browser
        self.target = target
        self.session = session
        self.errors = []  # uncaught exceptions and console errors of the page
        browser.on("Runtime.exceptionThrown", self._exception)
        browser.on("Runtime.consoleAPICalled", self._console)

    def _exception(self, params, session):
        if session == self.session:
            details = params.get("exceptionDetails", {})
            text = details.get("exception", {}).get("description") or details.get("text")
            self.errors.append(text)

    def _console(self, params, session):
        if session == self.session and params.get("type") == "error":
            self.errors.append(
                " ".join(str(a.get("value", a.get("description"))) for a in params.get("args", []))
            )

    def send(self, method, params=None, timeout=60):
        return self.browser.send(method, params, self.session, timeout)

    def send_async(self, method, params=None):
        return self.browser.send_async(method, params, self.session)

    # --- script -----------------------------------------------------------

    def eval(self, expression, timeout=60):
        """The value of an expression (awaited when it is a promise)."""
        answer = self.send(
            "Runtime.evaluate",
            {"expression": expression, "awaitPromise": True, "returnByValue": True},
            timeout,
        )
        if "exceptionDetails" in answer:
            details = answer["exceptionDetails"]
            raise DevToolsError(
                details.get("exception", {}).get("description") or details.get("text")
            )
        return answer.get("result", {}).get("value")

    def run(self, body, timeout=60):
        """The value a function body returns (it may await)."""
        return self.eval("(async () => {\n%s\n})()" % body, timeout)

    def wait_for(self, expression, timeout=30):
        """Whether the expression became true before the time-out."""
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            try:
                if self.eval("!!(%s)" % expression):
                    return True
            except DevToolsError:
                pass
            time.sleep(0.05)
        return False

    def navigate(self, url, timeout=30):
        self.eval("window.__loadedMark = 1")
        self.send("Page.navigate", {"url": url})
        return self.wait_for(
            "!window.__loadedMark && document.readyState === 'complete' && location.href === "
            + json.dumps(url),
            timeout,
        )

    # --- input ------------------------------------------------------------

    def box(self, selector):
        """{x, y, width, height} of the element, or None."""
        return self.eval(
            "(() => { const e = document.querySelector(%s); if (!e) return null;"
            " const r = e.getBoundingClientRect();"
            " return {x: r.x, y: r.y, width: r.width, height: r.height}; })()"
            % json.dumps(selector)
        )

    def mouse(self, x, y, button="left", clicks=1):
        self.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
        for kind in ("mousePressed", "mouseReleased"):
            self.send(
                "Input.dispatchMouseEvent",
                {"type": kind, "x": x, "y": y, "button": button, "clickCount": clicks},
            )

    def click(self, selector, button="left"):
        """A real click at the middle of the element; False when it is not there."""
        box = self.box(selector)
        if not box or box["width"] <= 0 or box["height"] <= 0:
            return False
        self.mouse(box["x"] + box["width"] / 2, box["y"] + box["height"] / 2, button)
        return True

    def key(self, name, modifiers=()):
        """Presses and releases a key: a name of KEYS or a single character."""
        mask = sum(MODIFIERS[m] for m in modifiers)
        if name in KEYS:
            code, vk, text = KEYS[name]
        else:
            code = "Key" + name.upper() if name.isalpha() else ""
            vk = ord(name.upper()) if name.isalnum() else 0
            text = name
        if mask & (MODIFIERS["Control"] | MODIFIERS["Alt"] | MODIFIERS["Meta"]):
            text = ""
        down = {
            "type": "keyDown" if text else "rawKeyDown",
            "key": name,
            "code": code,
            "windowsVirtualKeyCode": vk,
            "modifiers": mask,
        }
        if text:
            down["text"] = down["unmodifiedText"] = text
        self.send("Input.dispatchKeyEvent", down)
        self.send(
            "Input.dispatchKeyEvent",
            {"type": "keyUp", "key": name, "code": code, "windowsVirtualKeyCode": vk,
             "modifiers": mask},
        )

    def type_text(self, text):
        for character in text:
            self.key(character)

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))
        return path
