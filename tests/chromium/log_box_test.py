"""The install page's log box in Chromium under a few MiB of host output:
install-status events in the shell's largest batches, every line shown once,
in order, and the box scrolled to its last line at the end."""

import json
import unittest

import common
import wizard
import webview_host
from wizard import shows, status_event, status_reply

OUTPUT_BYTES = 4 * 1024 * 1024


def output_lines():
    """Host output as the engine hands it on: lines of text, HTML-escaped."""
    lines = []
    size = 0
    n = 0
    while size < OUTPUT_BYTES:
        line = "%06d CPYFRMSTMF &lt;%s&gt; ü QLKPKG.FILE member copied %s\n" % (
            n, "QLK" * (n % 7), "." * (n % 40))
        lines.append(line)
        size += len(line)
        n += 1
    return lines


def unescaped(html):
    return html.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")


class LogBoxTest(common.PageTestCase):
    def test_a_few_mib_of_output_all_shown_and_scrolled_to_the_last_line(self):
        page = self.page
        self.assertTrue(wizard.start(self.host))
        self.assertTrue(page.click("#button-next"))
        self.assertTrue(shows(page, "License information"))
        self.assertTrue(page.click("#licenceAgree"))
        self.assertTrue(page.wait_for("!document.getElementById('button-next').disabled"))
        self.assertTrue(page.click("#button-next"))
        self.assertTrue(shows(page, "IBM i login"))
        page.type_text("h")
        page.key("Tab")
        page.type_text("u")
        page.key("Tab")
        page.type_text("p")
        self.host.responders["verify_connection"] = lambda host, m: host.answer(
            m, True, status_reply(False, "Connected"))
        self.assertTrue(page.click("#button-next"))
        self.assertTrue(shows(page, "Setup"))
        self.assertTrue(page.click("#button-next"))
        self.assertTrue(shows(page, "Installation"))
        call = self.host.wait_call("install")

        lines = output_lines()
        messages = [status_event("Uploading QUILLARK-7.6.1.savf 10%\n"),
                    status_event("Uploading QUILLARK-7.6.1.savf 100%\n", replace=True),
                    webview_host.event_message("install-start", None)]
        messages += [status_event(line) for line in lines]
        messages += [status_event("Install complete"),
                     webview_host.answer_message(call["id"], True,
                                                 {"downloaded": False, "success": True})]
        batches = webview_host.batches(messages)
        self.assertGreater(len(batches), 10)
        self.assertTrue(self.host.post_batches(batches))
        self.assertTrue(page.wait_for(
            "document.getElementById('install-status').textContent === 'Complete'", 180))
        page.eval("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))")

        expected = unescaped("Uploading QUILLARK-7.6.1.savf 100%\n" + "".join(lines) +
                             "Install complete")
        shown = page.eval("document.getElementById('listbox').textContent")
        self.assertEqual(len(shown), len(expected))
        self.assertTrue(shown == expected, "the log box differs from the output")
        end = page.eval("""(() => {
            const box = document.getElementById('listbox');
            const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
            let last = null;
            while (walker.nextNode()) last = walker.currentNode;
            const range = document.createRange();
            range.setStart(last, last.length - 1);
            range.setEnd(last, last.length);
            const line = range.getBoundingClientRect();
            const b = box.getBoundingClientRect();
            return {atEnd: box.scrollTop + box.clientHeight >= box.scrollHeight - 1,
                    scrolled: box.scrollTop > 0,
                    lastLineShown: line.top >= b.top && line.bottom <= b.top + box.clientHeight,
                    lastText: last.textContent.slice(-16)};
        })()""")
        self.assertEqual(end, {"atEnd": True, "scrolled": True, "lastLineShown": True,
                               "lastText": "Install complete"})
        self.assertFalse(page.eval("document.getElementById('button-next').hidden"))
        self.screenshot("5-installation-large-output")
        self.assertEqual(page.errors, [])
        self.assertEqual(page.eval("window.violations"), [])


if __name__ == "__main__":
    unittest.main()
