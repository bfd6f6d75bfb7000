"""The bridge and the Content-Security-Policy in Chromium, as the Windows
program gives them to its page: what the bridge posts, how it takes the
shell's batches, what it ignores; and what the policy lets through."""

import json
import unittest

import common
import webview_host
import wizard

BLANK = "/test/blank.html"


class BridgeTest(common.PageTestCase):
    def setUp(self):
        super().setUp()
        self.assertTrue(self.host.load(BLANK))
        self.assertEqual(self.page.eval("typeof window.__QUILLARK__"), "object")

    def tearDown(self):
        self.assertEqual(self.page.errors, [])

    def test_invoke_listen_and_open_post_what_the_shell_reads(self):
        self.page.run("""
            const b = window.__QUILLARK__;
            const settle = (p) => p.then(v => ({ok: v === undefined ? 'undefined' : v}),
                                         e => ({err: e}));
            window.results = Promise.all([
              settle(b.invoke('test_echo', {text: 'ü\\u2028"\\\\', n: 7, list: [null, true]})),
              settle(b.invoke('get_version')),
              settle(b.invoke('test_fail', {why: 'x'})),
              settle(b.open('C:\\\\Program Files\\\\Quillark\\\\bin')),
              settle(b.open('https://127.0.0.1/licence')),
            ]);
            window.unlisten = await b.listen('tick', () => {});
            return null;""")
        for name in ("test_echo", "get_version", "test_fail"):
            self.assertIsNotNone(self.host.wait_call(name))
        self.assertIsNotNone(self.host.wait_call("open", 2))
        calls = self.host.calls
        # Each a JSON text with a fresh id; listen posts nothing.
        self.assertEqual([c["id"] for c in calls], sorted({c["id"] for c in calls}))
        shapes = [{k: v for k, v in c.items() if k != "id"} for c in calls]
        self.assertEqual(shapes, [
            {"kind": "invoke", "cmd": "test_echo",
             "args": {"text": "ü\u2028\"\\", "n": 7, "list": [None, True]}},
            {"kind": "invoke", "cmd": "get_version", "args": {}},
            {"kind": "invoke", "cmd": "test_fail", "args": {"why": "x"}},
            {"kind": "open", "target": "C:\\Program Files\\Quillark\\bin"},
            {"kind": "open", "target": "https://127.0.0.1/licence"},
        ])
        self.assertEqual(self.host.ignored, [])
        answers = [(0, True, calls[0]["args"]), (1, True, "7.6.1"), (2, False, {"why": "x"}),
                   (3, True, None), (4, False, "cannot open https://127.0.0.1/licence")]
        self.host.send([webview_host.answer_message(calls[i]["id"], ok, value)
                        for i, ok, value in answers])
        self.assertEqual(self.page.eval("window.results"), [
            {"ok": {"text": "ü\u2028\"\\", "n": 7, "list": [None, True]}},
            {"ok": "7.6.1"},
            {"err": {"why": "x"}},
            {"ok": "undefined"},
            {"err": "cannot open https://127.0.0.1/licence"},
        ])
        self.assertEqual(self.page.eval("typeof window.unlisten"), "function")

    def test_events_of_a_batch_reach_their_listeners_in_order_before_the_answer(self):
        count = 3000

        def burst(host, message):
            events = [webview_host.event_message("tick", {"n": n, "text": "a\u2028b ü 🐦"})
                      for n in range(count)]
            events.insert(count // 2, webview_host.event_message("tock", {"n": -1}))
            host.send(events + [webview_host.answer_message(message["id"], True, "done")])

        self.host.responders["test_burst"] = burst
        result = self.page.run("""
            const b = window.__QUILLARK__;
            const seen = [];
            let first = null;
            const unlisten = await b.listen('tick', (e) => {
              if (first === null) first = e;
              seen.push(e.payload.n);
            });
            await b.listen('tock', (e) => seen.push('tock'));
            await b.listen('tick', (e) => { if (e.payload.n === 0) throw new Error('ignored'); });
            seen.push(await b.invoke('test_burst', {}));
            unlisten();
            return {seen, first};""", timeout=120)
        seen = result["seen"]
        self.assertEqual(len(seen), count + 2)
        expected = list(range(count))
        expected.insert(count // 2, "tock")
        self.assertEqual(seen[:-1], expected)
        self.assertEqual(seen[-1], "done")
        self.assertEqual(result["first"], {"event": "tick", "windowLabel": "main",
                                           "payload": {"n": 0, "text": "a\u2028b ü 🐦"}})
        # A listener that throws is reported and the others go on.
        self.assertEqual(len(self.page.errors), 1)
        self.assertIn("ignored", self.page.errors[0])
        self.page.errors.clear()

    def test_the_largest_batches_the_shell_sends_are_taken_whole(self):
        limit_messages = self.facts["batch_messages"]
        limit_bytes = self.facts["batch_bytes"]
        # As many small messages as a batch holds; a batch filled to its size
        # limit; a single message beyond it, which goes alone.
        small = [webview_host.event_message("tick", {"n": n}) for n in range(limit_messages + 1)]
        piece = "x" * 4000
        large = [webview_host.event_message("tick", {"n": n, "text": piece}) for n in range(100)]
        huge = [webview_host.event_message("tick", {"n": 0, "text": "y" * (2 * limit_bytes)})]
        cut = [webview_host.batches(m) for m in (small, large, huge)]
        # The shell cut them at its limits, so these are the batches meant.
        self.assertEqual([b.count('"event"') for b in cut[0]], [limit_messages, 1])
        one_large = len(json.dumps(json.loads(cut[1][0])[0], separators=(",", ":")))
        self.assertGreater(len(cut[1][0]) + one_large + 1, limit_bytes)
        self.assertLessEqual(len(cut[1][0]), limit_bytes)
        self.assertEqual(len(cut[2]), 1)
        self.assertGreater(len(cut[2][0]), limit_bytes)
        self.page.run("""
            window.perEvent = [];
            let taken = 0;
            await window.__QUILLARK__.listen('tick', (e) => { taken += 1; });
            // After the bridge's own listener: how many events each message event carried.
            window.chrome.webview.addEventListener('message', () => {
              window.perEvent.push(taken);
              taken = 0;
            });
            return null;""")
        for batch in cut[0] + cut[1] + cut[2]:
            self.assertTrue(self.host.post_batch(batch))
        expected = [b.count('"event"') for b in cut[0] + cut[1] + cut[2]]
        self.assertTrue(self.page.wait_for("window.perEvent.length >= %d" % len(expected), 60))
        self.assertEqual(self.page.eval("window.perEvent"), expected)

    def test_messages_from_frames_and_other_origins_are_ignored(self):
        self.page.run("""
            const b = window.__QUILLARK__;
            window.heard = [];
            await b.listen('forged', (e) => window.heard.push(e.payload));
            window.answer = b.invoke('test_wait', {}).then(v => ({ok: v}), e => ({err: e}));
            return null;""")
        call = self.host.wait_call("test_wait")
        forged = json.dumps([{"id": call["id"], "ok": True, "value": "forged"},
                             {"event": "forged", "windowLabel": "main", "payload": 1}])
        self.page.run("""
            const forged = %s;
            // Markers posted after the rest: window messages are dispatched
            // in the order they were posted, one sender's at least.
            const markers = new Set();
            const waiting = new Map();
            addEventListener('message', (e) => {
              if (typeof e.data !== 'string') return;
              markers.add(e.data);
              waiting.get(e.data)?.();
            });
            const marker = (name) => new Promise(
                (resolve) => markers.has(name) ? resolve() : waiting.set(name, resolve));
            const load = (frame) => new Promise((resolve) => {
              frame.onload = resolve;
              document.body.appendChild(frame);
            });
            // A frame of our origin: it gets no bridge of its own, and its posts
            // go to frame handlers, which the shell has none of.
            const same = document.createElement('iframe');
            same.src = '/test/blank.html';
            await load(same);
            window.frameBridge = typeof same.contentWindow.__QUILLARK__;
            same.contentWindow.chrome?.webview?.postMessage(
                JSON.stringify({id: 99, kind: 'invoke', cmd: 'from_frame', args: {}}));
            same.contentWindow.parent.postMessage(forged, '*');
            // A frame of another (opaque) origin posts the same to the page.
            const other = document.createElement('iframe');
            other.sandbox = 'allow-scripts';
            other.srcdoc = '<script>parent.postMessage(' + JSON.stringify(forged) +
                           ', "*"); parent.postMessage("frame done", "*");<' + '/script>';
            await load(other);
            await marker('frame done');
            // The page's own window gets it as a message event too.
            window.dispatchEvent(new MessageEvent('message', {data: forged}));
            // And a post that isn't a text, which the shell can't read.
            window.chrome.webview.postMessage({id: 98, kind: 'invoke', cmd: 'not_text'});
            postMessage('page done', '*');
            await marker('page done');
            // The shell reads the posts in order: this one comes after the rest.
            window.__QUILLARK__.invoke('test_marker', {});
            return null;""" % json.dumps(forged))
        self.host.wait_call("test_marker")
        self.assertEqual(self.page.eval("window.frameBridge"), "undefined")
        self.assertEqual(self.page.eval("window.heard"), [])
        # Only the real answer settles the call.
        self.host.send([webview_host.event_message("forged", 2),
                        webview_host.answer_message(call["id"], True, "real")])
        self.assertEqual(self.page.eval("window.answer"), {"ok": "real"})
        self.assertEqual(self.page.eval("window.heard"), [2])
        self.assertEqual([c.get("cmd") for c in self.host.calls], ["test_wait", "test_marker"])
        posts = self.host.ignored
        self.assertTrue(any(not p["top"] for p in posts), posts)
        self.assertTrue(any(json.loads(p["json"]) == {"id": 98, "kind": "invoke", "cmd": "not_text"}
                            for p in posts), posts)

        # A document of another origin in the window: what its bridge posts is
        # not taken, and nothing is sent to it.
        other = webview_host.PageServer()
        self.addCleanup(other.stop)
        self.page.send("Page.navigate", {"url": other.url(BLANK)})
        self.assertTrue(self.page.wait_for("location.origin === %s" % json.dumps(other.origin)))
        self.page.eval("window.__QUILLARK__?.invoke('from_elsewhere', {}); "
                       "window.chrome.webview.postMessage(JSON.stringify("
                       "{id: 1, kind: 'invoke', cmd: 'from_elsewhere', args: {}}))")
        self.assertTrue(self.host.wait_ignored(
            lambda p: p["source"].startswith(other.origin + "/")))
        self.assertFalse(self.host.send([webview_host.event_message("forged", 3)]))
        self.assertEqual([c.get("cmd") for c in self.host.calls], ["test_wait", "test_marker"])


class PolicyTest(common.PageTestCase):
    def test_requests_to_another_loopback_port_reach_nothing(self):
        self.assertTrue(self.host.load(BLANK))
        listener = common.CountingListener()
        self.addCleanup(listener.close)
        framed = common.CountingListener()  # for the frame alone
        self.addCleanup(framed.close)
        base = "127.0.0.1:%d" % listener.port
        result = self.page.run("""
            const [base, framed] = %s;
            // Every refusal, and the loads that wait for one.
            const violated = [];
            const waiting = [];
            document.addEventListener('securitypolicyviolation', (e) => {
              const refusal = {directive: e.effectiveDirective, address: e.blockedURI};
              violated.push(refusal);
              for (const [matches, resolve] of waiting) if (matches(refusal)) resolve('blocked');
            });
            const refused = (directive, address) => new Promise((resolve) => {
              const matches = (r) => r.directive === directive && !!r.address &&
                                     address.startsWith(r.address);
              if (violated.some(matches)) resolve('blocked');
              else waiting.push([matches, resolve]);
            });
            // A load ends loaded, failed, or refused by the policy, whichever
            // is told first.
            const outcome = (loading, directive, address) => Promise.race([
              loading.then(() => 'loaded', () => 'blocked'), refused(directive, address)]);
            const element = (tag, attrs, directive) => {
              const el = document.createElement(tag);
              const loading = new Promise((resolve, reject) => {
                el.onload = el.oncanplay = resolve;
                el.onerror = reject;
              });
              Object.assign(el, attrs);
              document.head.appendChild(el);
              return outcome(loading, directive, attrs.src || attrs.href);
            };
            const at = (path) => 'http://' + base + path;
            const out = {};
            out.script = await element('script', {src: at('/script.js')}, 'script-src-elem');
            out.style = await element('link', {rel: 'stylesheet', href: at('/s.css')}, 'style-src-elem');
            out.image = await element('img', {src: at('/image.png')}, 'img-src');
            out.font = await outcome(new FontFace('Far', 'url(' + at('/f.woff2') + ')').load(),
                                     'font-src', at('/f.woff2'));
            out.media = await element('audio', {src: at('/sound.ogg')}, 'media-src');
            out.fetch = await outcome(fetch(at('/fetch')), 'connect-src', at('/fetch'));
            // Queued either way: the refusal tells that the policy stopped it.
            navigator.sendBeacon(at('/beacon'), 'x');
            out.beacon = await refused('connect-src', at('/beacon'));
            out.socket = await outcome(new Promise((resolve, reject) => {
              const ws = new WebSocket('ws://' + base + '/socket');
              ws.onopen = resolve;
              ws.onerror = reject;
            }), 'connect-src', 'ws://' + base + '/socket');
            // A frame loads something either way (an error page when refused).
            const frame = document.createElement('iframe');
            frame.src = 'http://' + framed + '/frame.html';
            document.body.appendChild(frame);
            out.frame = await refused('frame-src', frame.src);
            out.violated = Array.from(new Set(violated.map((r) => r.directive))).sort();
            return out;""" % json.dumps([base, "127.0.0.1:%d" % framed.port]))
        # Anything that got through reached the listeners before their markers.
        self.assertTrue(listener.mark())
        self.assertTrue(framed.mark())
        self.assertEqual((listener.connections, listener.requests),
                         (1, [common.CountingListener.MARK]), result)
        # Chromium opens a bare connection to a frame's origin before frame-src
        # stops it, and sends nothing on it: for the frame, requests count.
        self.assertEqual(framed.requests, [common.CountingListener.MARK])
        self.assertLessEqual(framed.connections, 2)
        for kind in ("script", "style", "image", "font", "media", "fetch", "beacon", "socket",
                     "frame"):
            self.assertEqual(result[kind], "blocked", kind)
        for directive in ("connect-src", "font-src", "img-src", "media-src", "script-src-elem",
                          "style-src-elem"):
            self.assertIn(directive, result["violated"])
        self.page.errors.clear()  # the blocked loads are reported on the console

    def test_the_wizards_pages_icon_font_inline_handlers_and_style_attributes_work(self):
        self.assertTrue(wizard.start(self.host))
        self.assertEqual(self.page.eval(
            "document.fonts.load('16px Vellomark').then(f => f.map(x => x.status))"), ["loaded"])
        self.assertTrue(self.page.click("#button-next"))  # its inline handler
        self.assertTrue(self.page.wait_for("document.getElementById('licenceAgree')"))
        self.assertEqual(self.page.eval(
            "getComputedStyle(document.querySelector('label[for=licenceAgree]')).paddingLeft"),
            "5px")
        self.assertEqual(self.page.eval("window.violations"), [])
        self.assertEqual(self.page.errors, [])

if __name__ == "__main__":
    unittest.main()
