"""The wizard's pages in Chromium at the window's size, driven by real input
events: the automatic path (pages 1 to 6) and the manual one (7 and 8), the
page's invocations answered as the Windows shell would; each page's layout
checked and kept as a screenshot; the browser keys the page refuses."""

import json
import unittest

import common
import wizard
import webview_host
from wizard import shows, status_event, status_reply

HOST = "127.0.0.5"
USER = "QSECOFR"
PASSWORD = "s3cret"
# Where the Windows program's bin folder would be; the engine hands the page
# this path in a script string inside an attribute.
BIN = "C:\\Users\\Ann\\Quillark installer\\bin"


def manual_steps_block():
    script_path = BIN.replace("\\", "\\\\")
    steps = "".join("<li>%s</li>" % s for s in (
        "Logon as QSECOFR or user profile with USRCLS(*SECOFR)", "CRTLIB QLKPKGTMP",
        "CLRLIB QLKPKGTMP", "DLTLIB INSTBOX",
        "CPYFRMSTMF FROMSTMF('/tmp/quillark/QUILLARK-7.6.1.savf') "
        "TOMBR('/QSYS.LIB/QLKPKGTMP.LIB/QLKPKG.FILE') MBROPT(*REPLACE)",
        "RSTLIB SAVLIB(KORVALD) DEV(*SAVF) SAVF(QLKPKGTMP/QLKPKG) RSTLIB(INSTBOX)",
        "CHGCMD CMD(INSTBOX/QLKINSTALL) PRDLIB(INSTBOX)",
        "INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH('/www/qlkapp/Quillark') ADMINPORT(7000)"))
    return ("<div><strong>Copy:</strong></br><div class=\"margin-top-15 margin-1_5-em\">"
            "<a href='#' onclick=\"wizzard.open_file('%s')\">%s\\QUILLARK-7.6.1.savf</a></div>"
            "<p><strong>To folder on IBM i:</strong><br><div class=\"margin-top-15 "
            "margin-1_5-em\">/tmp/quillark</div></p></br><strong>Do the following on the IBM "
            "i:</strong><ol>%s</ol></div>" % (script_path, BIN, steps))


class WizardTest(common.PageTestCase):
    def setUp(self):
        super().setUp()
        self.assertTrue(wizard.start(self.host))

    def tearDown(self):
        self.assertEqual(self.page.errors, [])
        self.assertEqual(self.page.eval("window.violations"), [])

    def text(self, element_id):
        return self.page.eval("document.getElementById(%s)?.textContent" % json.dumps(element_id))

    def attribute(self, element_id, name):
        return self.page.eval("document.getElementById(%s)?.hasAttribute(%s)" % (
            json.dumps(element_id), json.dumps(name)))

    def value(self, name):
        return self.page.eval("document.getElementsByName(%s)[0].value" % json.dumps(name))

    def check_page(self, picture):
        """The page at the window's size: nothing cut, buttons visible; kept
        as a screenshot."""
        self.page.eval("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))")
        self.assertEqual(self.page.eval(wizard.LAYOUT_PROBLEMS), [], picture)
        self.screenshot(picture)

    def to_login_page(self):
        self.assertEqual(self.text("version-label"), "Version: 7.6.1")
        self.check_page("1-home")
        self.assertTrue(self.page.click("#button-next"))
        self.assertTrue(shows(self.page, "License information"))
        self.assertTrue(self.attribute("button-next", "disabled"))
        self.check_page("2-agreement")
        self.assertTrue(self.page.click("label[for=licenceAgree]"))
        self.assertTrue(self.page.wait_for("!document.getElementById('button-next').disabled"))
        self.assertTrue(self.page.click("#button-next"))
        self.assertTrue(shows(self.page, "IBM i login"))
        # The host field has the focus; Tab goes on to the next field.
        self.page.type_text(HOST)
        self.page.key("Tab")
        self.page.type_text(USER)
        self.page.key("Tab")
        self.page.type_text(PASSWORD + "x")
        self.assertEqual([self.value(n) for n in ("host", "userid", "password")],
                         [HOST, USER, PASSWORD + "x"])

    def test_automatic_path_from_first_to_last_page(self):
        self.to_login_page()
        self.check_page("3-host")
        self.assertTrue(self.page.click("#button-next"))  # CONNECT
        call = self.host.wait_call("verify_connection")
        self.assertEqual(call["args"], {"host": HOST, "user": USER, "password": PASSWORD + "x"})
        self.assertTrue(self.page.wait_for(
            "document.getElementById('button-next').disabled && "
            "document.getElementById('button-prev').disabled"))
        self.host.answer(call, True, status_reply(
            True, "[Session(-18)] Authentication failed (username/password)"))
        self.assertTrue(self.page.wait_for("document.getElementById('verify-status')"
                                           ".textContent === 'Error'"))
        self.assertEqual(self.text("verify-error"),
                         "[Session(-18)] Authentication failed (username/password)")
        self.check_page("3-host-error")

        self.assertTrue(self.page.click("input[name=password]"))
        self.page.key("End")
        self.page.key("Backspace")
        self.assertTrue(self.page.click("#button-next"))
        call = self.host.wait_call("verify_connection", 2)
        self.assertEqual(call["args"]["password"], PASSWORD)
        self.host.answer(call, True, status_reply(False, "Connected"))
        self.assertTrue(shows(self.page, "Setup"))
        self.assertEqual(self.text("button-next"), "INSTALL")
        self.check_page("4-variables")

        self.assertTrue(self.page.click("#button-next"))  # INSTALL
        self.assertTrue(shows(self.page, "Installation"))
        call = self.host.wait_call("install")
        self.assertEqual(call["args"]["product"], "quillark")
        args = call["args"]["args"]
        self.assertEqual((args["QUILLARK_IFS"], args["QUILLARK_LIBL"], args["userId"]),
                         ("/www/qlkapp/Quillark", "QUILLARK", USER))
        self.assertNotIn("password", args)
        self.assertNotIn("host", args)
        blocks = wizard.progress_blocks()
        self.host.send([
            status_event("Uploading QUILLARK-7.6.1.savf 40%\n"),
            status_event("Uploading QUILLARK-7.6.1.savf 100%\n", replace=True),
            webview_host.event_message("install-start", None),
            status_event(blocks["preparing"]),
            status_event("CRTLIB QLKPKGTMP\n"),
            status_event("Command is > INSTBOX/QLKINSTALL LIB(QUILLARK) <\n"),
        ])
        self.assertTrue(self.page.wait_for(
            "document.getElementById('install-status').textContent === 'Installing on the IBM i'"
            " && document.getElementById('listbox').textContent.includes('Command is >')"))
        self.assertTrue(self.attribute("button-next", "hidden"))
        self.assertTrue(self.attribute("button-prev", "disabled"))
        self.check_page("5-installation-running")
        self.host.send([
            webview_host.event_message("install-prepare-end", None),
            status_event(blocks["installing"]),
            status_event("Installing Quillark into QUILLARK\n"),
            webview_host.event_message("install-command-end", None),
            status_event("Install complete"),
            webview_host.answer_message(call["id"], True, {"downloaded": True, "success": True}),
        ])
        self.assertTrue(self.page.wait_for(
            "document.getElementById('install-status').textContent === 'Complete' && "
            "!document.getElementById('button-next').hidden"))
        self.assertIn("Install complete", self.text("listbox"))
        self.assertFalse(self.attribute("button-next", "disabled"))
        self.check_page("5-installation-complete")

        self.assertTrue(self.page.click("#button-next"))
        self.assertTrue(shows(self.page, "Complete"))
        self.assertTrue(self.text("quillark_server_link").startswith("http://%s:" % HOST))
        self.assertFalse(self.attribute("button-prev", "hidden"))  # DISPLAY LOG
        self.check_page("6-complete")
        self.assertTrue(self.page.click("#button-prev"))
        call = self.host.wait_call("open_file")
        self.assertEqual(call["args"], {})
        self.host.answer(call, True, None)
        self.assertTrue(self.page.click("#button-next"))  # CLOSE
        self.assertEqual(self.host.wait_call("close")["args"], {})
        self.assertEqual(self.host.ignored, [])

    def test_manual_path_shows_the_steps_and_joins_the_last_page(self):
        self.to_login_page()
        self.assertTrue(self.page.click("#button-manuel"))
        self.assertTrue(shows(self.page, "Setup"))
        self.assertEqual(self.text("button-next"), "VIEW COMMANDS")
        self.assertEqual(self.text("version-label"), "Version: 7.6.1")
        self.check_page("7-manual-variables")

        self.assertTrue(self.page.click("#button-next"))
        self.assertTrue(shows(self.page, "Manuel installation steps"))
        call = self.host.wait_call("install_manuel")
        self.assertEqual(call["args"]["product"], "quillark")
        self.host.send([status_event(manual_steps_block()),
                        webview_host.answer_message(call["id"], True, None)])
        self.assertTrue(self.page.wait_for(
            "document.querySelectorAll('#listbox ol > li').length === 8"))
        self.assertIn(BIN + "\\QUILLARK-7.6.1.savf", self.text("listbox"))
        self.check_page("8-manual-steps")
        # The package link opens the bin folder, its path read back exactly.
        self.assertTrue(self.page.click("#listbox a"))
        call = self.host.wait_call("open")
        self.assertEqual(call["target"], BIN)
        self.host.answer(call, True, None)

        self.assertTrue(self.page.click("#button-next"))
        self.assertTrue(shows(self.page, "Complete"))
        self.assertTrue(self.attribute("button-prev", "hidden"))
        self.check_page("6-complete-manual")
        self.assertEqual([c.get("cmd", "open") for c in self.host.calls],
                         ["get_version", "install_manuel", "open"])

    def test_no_reload_and_no_context_menu(self):
        loads = []
        self.browser.on("Page.frameNavigated", lambda params, session: loads.append(params))
        self.page.run("""
            window.stillHere = 1;
            window.refused = [];
            document.addEventListener('keydown',
                (e) => window.refused.push(e.key + ':' + e.defaultPrevented));
            window.menus = [];
            document.addEventListener('contextmenu', (e) => window.menus.push(e.defaultPrevented));
            return null;""")
        self.page.key("F5")
        self.page.key("r", ["Control"])
        self.page.key("x")
        header = self.page.box(".header")
        self.page.mouse(header["x"] + 20, header["y"] + header["height"] / 2, button="right")
        # Input reaches the page in order: by the menu, it has judged every key.
        self.assertTrue(self.page.wait_for("window.menus.length === 1"))
        self.assertEqual(self.page.eval("window.refused"), ["F5:true", "r:true", "x:false"])
        self.assertEqual(self.page.eval("window.menus"), [True])
        self.assertEqual(self.page.eval("window.stillHere"), 1)
        self.assertEqual(loads, [])


if __name__ == "__main__":
    unittest.main()
