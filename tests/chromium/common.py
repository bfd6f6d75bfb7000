"""What the Chromium page tests share: one browser and one page server per
test file, the page with its host, a counting listener, the artefacts folder."""

import os
import select
import socket
import threading
import unittest

import devtools
import webview_host

ARTIFACTS = os.environ.get("QUILLARK_CHROMIUM_ARTIFACTS") or os.path.join(
    os.getcwd(), "chromium-artifacts")


class PageTestCase(unittest.TestCase):
    """One Chromium and one page server for the whole class; a fresh page
    (target) with its host for each test."""

    @classmethod
    def setUpClass(cls):
        if not webview_host.PAGE_SERVER:
            raise RuntimeError("QUILLARK_PAGE_SERVER names no page_server")
        cls.facts = webview_host.program_facts()
        cls.server = webview_host.PageServer()
        try:
            cls.browser = devtools.Browser()
        except Exception:
            cls.server.stop()
            raise
        os.makedirs(ARTIFACTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.stop()

    def setUp(self):
        self.host = webview_host.WebViewHost(self.browser, self.server, self.facts)
        self.page = self.host.page
        self.addCleanup(self.host.close)

    def screenshot(self, name):
        return self.page.screenshot(os.path.join(ARTIFACTS, name + ".png"))


class CountingListener:
    """A TCP listener on loopback that counts connections, and the ones that
    sent any bytes (requests, by their first line); each is closed once it
    has sent or after a moment. Connections are taken one at a time, in the
    order they came: once the test's own marker (mark()) is counted, so is
    everything that reached the listener before it."""

    MARK = "quillark test marker"

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self.connections = 0
        self.requests = []
        self._changed = threading.Condition()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self.socket], [], [], 0.05)
            if not ready:
                continue
            client, _ = self.socket.accept()
            with client:
                ready, _, _ = select.select([client], [], [], 0.5)
                data = client.recv(4096) if ready else b""
            with self._changed:
                self.connections += 1
                if data:
                    self.requests.append(data.split(b"\r\n", 1)[0].decode("latin-1"))
                self._changed.notify_all()

    def mark(self, timeout=30):
        """Sends the marker on a connection of its own; whether the listener
        counted it before the time-out."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as client:
            client.sendall(self.MARK.encode() + b"\r\n")
            with self._changed:
                return self._changed.wait_for(lambda: self.MARK in self.requests, timeout)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.socket.close()
