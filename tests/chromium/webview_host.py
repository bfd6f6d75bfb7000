"""The Windows program's page in Chromium, with a test in the shell's place.

The program's own front end comes from page_server (the shell's asset server
with its headers). The page gets what WebView2 gives it in the Windows
program: a `chrome.webview` object first, then the bridge script, in every
document before its own scripts. What the page posts reaches the test as the
shell's WebMessageReceived handler reads it; what the test sends reaches the
page as PostWebMessageAsJson delivers it: a `message` event on
chrome.webview whose `data` is the parsed batch. The messages' texts and
their batches are the shell core's own: page_server makes them.
"""

import json
import os
import queue
import signal
import subprocess
import threading

import devtools

PAGE_SERVER = os.environ.get("QUILLARK_PAGE_SERVER", "")
WINDOW_LABEL = "main"

# The stand-in for WebView2's chrome.webview, as WebView2 provides it before
# any script of the document: postMessage(value) sends the value as JSON to
# the host (with the document's address, and whether it is the top-level
# document: a frame's messages go to frame handlers, which the shell has
# none of); the host's messages arrive as MessageEvents whose data is the
# parsed JSON. The binding that carries the posts is taken off the global.
STAND_IN = r"""(() => {
  const post = window.__quillarkWebviewPost;
  delete window.__quillarkWebviewPost;
  if (typeof post !== 'function') return;
  const webview = new EventTarget();
  webview.postMessage = (message) => {
    post(JSON.stringify({top: window.top === window, source: location.href,
                         json: JSON.stringify(message)}));
  };
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', {value: webview});
  // Where the test's PostWebMessageAsJson lands.
  Object.defineProperty(window, '__quillarkWebviewHost', {value: Object.freeze({
    deliver(text) {
      webview.dispatchEvent(new MessageEvent('message', {data: JSON.parse(text)}));
    },
  })});
})();"""


def program_facts():
    out = subprocess.run([PAGE_SERVER, "facts"], check=True, capture_output=True, timeout=30)
    return json.loads(out.stdout)


def answer_message(call_id, ok, value):
    """An answer to the page's call, as a command gives it."""
    return {"id": call_id, "ok": ok, "value": value}


def event_message(event, payload):
    """An event for the page, as a command emits it."""
    return {"event": event, "payload": payload}


def batches(messages):
    """The JSON array texts that the shell's core hands the page for these
    messages (events and answers), in order, cut to its limits."""
    out = subprocess.run([PAGE_SERVER, "batches", WINDOW_LABEL], check=True,
                         input=json.dumps(messages).encode(), capture_output=True, timeout=60)
    return json.loads(out.stdout)


class PageServer:
    """page_server serving the front end on a free loopback port."""

    def __init__(self):
        self.process = subprocess.Popen(
            [PAGE_SERVER, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            start_new_session=True)
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError("page_server did not start")
        self.port = int(line)
        self.origin = "http://127.0.0.1:%d" % self.port

    def url(self, path):
        return self.origin + path

    def stop(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
        self.process.stdout.close()


class WebViewHost:
    """A page with chrome.webview and the bridge, and the shell's side of it.

    `responders` answer invocations by command name: a function of
    (host, message) that answers through host.send() (or later); an
    invocation without a responder waits for the test. Every invocation the
    shell would take is kept in `calls`, in order; posts the shell would not
    take (from frames, from other origins, not a text) in `ignored`.
    """

    def __init__(self, browser, server, facts):
        self.browser = browser
        self.server = server
        self.facts = facts
        self.page = browser.new_page()
        self.calls = []
        self.ignored = []
        self.responders = {}
        self.url = None  # the top-level document's address
        # The bridge acknowledges each batch it ran (flow control); then the
        # next batch waits for that.
        self.acknowledged = "batch-done" in facts["bridge_script"]
        self._acks = 0  # of the current document
        self._delivered = 0  # batches posted to the current document
        self._changed = threading.Condition()
        self._work = queue.Queue()
        self._worker = threading.Thread(target=self._serve_calls, daemon=True)
        self._worker.start()
        browser.on("Runtime.bindingCalled", self._on_binding)
        browser.on("Page.frameNavigated", self._on_navigated)
        page = self.page
        page.send("Runtime.enable")
        page.send("Page.enable")
        page.send("Runtime.addBinding", {"name": "__quillarkWebviewPost"})
        page.send("Page.addScriptToEvaluateOnNewDocument", {"source": STAND_IN})
        page.send("Page.addScriptToEvaluateOnNewDocument", {"source": facts["bridge_script"]})
        page.send("Emulation.setDeviceMetricsOverride",
                  {"width": 1024, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        page.send("Emulation.setFocusEmulationEnabled", {"enabled": True})

    def close(self):
        self._work.put(None)
        self._worker.join(timeout=10)
        try:
            self.browser.send("Target.closeTarget", {"targetId": self.page.target}, timeout=10)
        except devtools.DevToolsError:
            pass

    # --- the page's side ----------------------------------------------------

    def _on_navigated(self, params, session):
        frame = params.get("frame", {})
        if session == self.page.session and not frame.get("parentId"):
            with self._changed:
                self.url = frame.get("url", "") + frame.get("urlFragment", "")
                # Batches posted to the document before are gone with it.
                self._acks = self._delivered = 0
                self._changed.notify_all()

    def _on_binding(self, params, session):
        if session != self.page.session or params.get("name") != "__quillarkWebviewPost":
            return
        post = json.loads(params["payload"])
        # As the shell: the top-level document's messages of our origin only,
        # and only a text (TryGetWebMessageAsString).
        text = json.loads(post["json"]) if post["json"] is not None else None
        source = post["source"]
        ours = source.startswith(self.server.origin + "/")
        if not post["top"] or not ours or not isinstance(text, str):
            with self._changed:
                self.ignored.append(post)
                self._changed.notify_all()
            return
        try:
            message = json.loads(text)
        except ValueError:
            message = None
        if isinstance(message, dict) and message.get("kind") == "batch-done":
            with self._changed:
                self.acknowledged = True
                self._acks += 1
                self._changed.notify_all()
            return
        if not isinstance(message, dict) or not isinstance(message.get("id"), int) or \
                message.get("kind") not in ("invoke", "open"):
            with self._changed:
                self.ignored.append(post)
                self._changed.notify_all()
            return
        with self._changed:
            self.calls.append(message)
            self._changed.notify_all()
        self._work.put(message)

    def _serve_calls(self):
        while True:
            message = self._work.get()
            if message is None:
                return
            name = message.get("cmd") if message["kind"] == "invoke" else "open"
            responder = self.responders.get(name)
            if responder:
                try:
                    responder(self, message)
                except Exception as error:  # the test's own fault: show it
                    self.page.errors.append("responder %s: %r" % (name, error))

    # --- the shell's side -----------------------------------------------------

    def load(self, path, timeout=30):
        """Opens an address of the served origin in the top-level document."""
        return self.page.navigate(self.server.url(path), timeout)

    def wait_call(self, name, count=1, timeout=30):
        """The count-th invocation of that command (or "open"), once it came."""
        def found():
            hits = [c for c in self.calls
                    if (c.get("cmd") if c["kind"] == "invoke" else "open") == name]
            return hits[count - 1] if len(hits) >= count else None
        with self._changed:
            if not self._changed.wait_for(lambda: found() is not None, timeout):
                raise devtools.DevToolsError("no %s invocation #%d in %d s" % (name, count, timeout))
            return found()

    def wait_ignored(self, test, timeout=30):
        """Whether a post the shell would not take, and that passes the test,
        came before the time-out."""
        with self._changed:
            return self._changed.wait_for(lambda: any(test(p) for p in self.ignored), timeout)

    def send(self, messages):
        """Hands messages (events and answers) to the page, in order, in the
        shell's batches; False when the page is not ours."""
        return self.post_batches(batches(messages))

    def post_batches(self, texts):
        """Posts batches in order; False when the page is not ours."""
        return all(self.post_batch(batch) for batch in texts)

    def post_batch(self, batch, timeout=60):
        """PostWebMessageAsJson of one batch; with flow control, the batch
        waits until the page has run every batch before it."""
        with self._changed:
            if self.url is None or not self.url.startswith(self.server.origin + "/"):
                return False  # the shell drops messages for any other page
            if self.acknowledged and not self._changed.wait_for(
                    lambda: self._acks >= self._delivered, timeout):
                raise devtools.DevToolsError("the page acknowledged no batch in %d s" % timeout)
            self._delivered += 1
        # Not awaited: like PostWebMessageAsJson, the post only queues it.
        self.page.send_async(
            "Runtime.evaluate",
            {"expression": "window.__quillarkWebviewHost.deliver(%s)" % json.dumps(batch)})
        return True

    def answer(self, message, ok, value):
        return self.send([answer_message(message["id"], ok, value)])
