#!/usr/bin/env python3
"""The Windows program under Wine, with its real Win32 windows and message
loop, through the stand-in WebView2 runtime (webview2_standin/), which plays
the page from a scenario and records what the program does.

  standin_test.py GROUP --wine WINE --exe EXE --standin DLL --recorder EXE
                  --keeper EXE --frontend DIR --icon RGBA --identifier ID

  startup    the window, its web view, the page's assets through the filter,
             the focus; the user closes the window: status 0, all released
  automatic  the page's messages against the SSH test host: get_version,
             verify_connection (wrong, then right), install, open_file (the
             viewer window), close (status 0)
  manual     install_manuel and its event; the package folder's link opened
  failures   each start-up step failing or never answering: the report and
             101 within a bound; the window closed during start-up: 0
  policy     where the pages may go, what goes to the system's handlers
             (the recorder), with no dialog box ever shown
  documents  an old page's call answered after the window went on to a new
             document (a navigation; the page's process ending and the
             shell loading it again): the answer reaches no page, the new
             page's own calls of the same ids get theirs
  window     the window mapped before its web view exists, the focus moved
             in after (not when the user went elsewhere meanwhile);
             minimised, restored and moved: what the web view is told
  exceptions an exception inside a handler of the program: during start-up
             the report and 101; later reported, and the program goes on
  output     an install with heavy output: batches paced by the page's
             batch-done; a batch lost to a navigation, and the page after it
             answered

Every run fails on a fault that the stand-in saw: a message loop inside a
handler, a call from another thread, a call on a web view after its Close
(every run ends with the program's shutdown).
"""
import argparse
import concurrent.futures
import hashlib
import html
import json
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_harness import (ORIGIN, REPORT, Failed, Program, TestHost, check, from_wine,  # noqa: E402
                             register_handlers, to_wine, wait_for, wine_desktop, x_icon,
                             x_is_mapped, x_pid, x_windows, xvfb)

TITLE = "Brindle & Cove Quillark installer"
WIZARD = ORIGIN + "/quillark/www/index.html"
PACKAGE = "quillark-7.6.1.savf"
BROWSER_ARGUMENTS = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".woff2": "font/woff2",
    ".woff": "font/woff",
    ".ttf": "font/ttf",
    ".eot": "application/vnd.ms-fontobject",
}
# How long a start-up step may stay unanswered before the program gives up,
# with room for a busy machine: an upper bound, not a timing.
START_UP_BOUND = 150


# --- the page, as its bridge and its scripts act ------------------------------

class Page:
    """Builds a scenario's steps: what the page and the user do."""

    def __init__(self):
        self.steps = []
        self.next_id = 1

    def invoke(self, command, args=None, view=0):
        """The bridge's invoke(): JSON.stringify of {id, kind, cmd, args}."""
        call = self.next_id
        self.next_id += 1
        message = {"id": call, "kind": "invoke", "cmd": command, "args": {} if args is None else args}
        self.steps.append({"do": "post", "view": view,
                           "message": json.dumps(message, separators=(",", ":"))})
        return call

    def open(self, target, view=0):
        call = self.next_id
        self.next_id += 1
        message = {"id": call, "kind": "open", "target": target}
        self.steps.append({"do": "post", "view": view,
                           "message": json.dumps(message, separators=(",", ":"))})
        return call

    def answer(self, call, view=0):
        self.steps.append({"do": "wait_answer", "view": view, "id": call})

    def call(self, command, args=None, view=0):
        call = self.invoke(command, args, view)
        self.answer(call, view)
        return call

    def do(self, what, **fields):
        self.steps.append(dict({"do": what}, **fields))

    def start_wizard(self, assets=()):
        """The root page loads its style sheet and script, which sends the
        window on to the wizard, whose page loads its own."""
        self.do("wait_page", view=0, uri=ORIGIN + "/index.html")
        self.do("load", view=0, uris=[ORIGIN + "/style.css", ORIGIN + "/main.js"])
        self.do("navigate", view=0, uri=WIZARD, user=False)
        self.do("wait_page", view=0, uri=WIZARD)
        if assets:
            self.do("load", view=0, uris=list(assets))


def frontend_files(frontend):
    """{path under the origin: bytes} of every file of the front end."""
    files = {}
    for folder, _, names in os.walk(frontend):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                files["/" + os.path.relpath(full, frontend).replace(os.sep, "/")] = f.read()
    return files


def answers(run, view=0):
    """{call id: (ok, value)} as the page's bridge got them."""
    found = {}
    for r in run.of("page_receives", view):
        m = r["message"]
        if "id" in m and "event" not in m:
            found[m["id"]] = (m["ok"], m["value"])
    return found


def final_settings(run, view):
    values = {}
    for r in run.of("setting", view):
        values[r["name"]] = r["value"]
    return values


def check_no_faults_and_status(run, status):
    if run.status != status:
        run.dump()
    check(run.status == status, f"exit status {run.status}, not {status}")


def check_released(run):
    """Every web view is closed by its Close, and every handler and object is
    released once the last window has closed. (A call on a web view after its
    Close is a fault that fails the run where it happens.)"""
    end = run.first("end")
    check(end["live"] == {"program handlers": 0},
          f"still held when the program ended: {end['live']}")
    check(all(v["closed"] for v in end["views"]), f"web views not closed: {end['views']}")
    closed = sorted(r["view"] for r in run.of("close"))
    check(closed == sorted(v["view"] for v in end["views"]),
          f"Close called for the web views {closed}, of {end['views']}")


def check_inner_size(window, name):
    """A 1024 x 800 inner size, as a window of the same style sized for it the
    documented way gets it here: under Wine the frame takes more than its own
    AdjustWindowRectEx says, and both come out shorter alike."""
    check(window["client"] == window["reference_client"] and window["client"][0] == 1024,
          f"{name}: client area {window['client']}, a window sized for 1024 x 800 gets "
          f"{window['reference_client']}")
    if window["client"] != [1024, 800]:
        print(f"note: {name}: client area {window['client']} here, as any window sized for 1024 x 800")


def check_view_settings(run, view):
    """The browser's extras that the Linux program doesn't have are off."""
    settings = final_settings(run, view)
    for name in ("AreDevToolsEnabled", "IsStatusBarEnabled", "IsZoomControlEnabled",
                 "IsGeneralAutofillEnabled", "IsPasswordAutosaveEnabled"):
        check(settings.get(name) is False, f"view {view}: {name} is not turned off ({settings})")


# --- start-up -----------------------------------------------------------------

def test_startup(args):
    files = frontend_files(args.frontend)
    later = [ORIGIN + p for p in sorted(files) if p not in ("/index.html", "/style.css", "/main.js")]
    missing = ORIGIN + "/quillark/www/no-such-page.html"
    program = Program(args)
    try:
        program.add_package(PACKAGE, b"package")
        go = os.path.join(program.root, "go")
        page = Page()
        page.start_wizard(later + [missing])
        version = page.call("get_version")
        # The page's process dies: the window shows the page again.
        page.do("process_failed", view=0, kind=1)
        page.do("wait_page", view=0, uri=WIZARD)
        page.do("describe", view=0)
        page.do("wait_file", path=to_wine(go))
        page.do("close_window", view=0)
        seen_x = {}

        def look_at_the_screen(run, line):
            if line.get("action") == "describe":
                seen_x["windows"] = x_windows(display)
                for wid, title, _, _ in seen_x["windows"]:
                    if title == TITLE:
                        seen_x["icon"] = x_icon(display, wid)
                open(go, "w").close()

        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"steps": page.steps}, display, on_record=look_at_the_screen)
        check_no_faults_and_status(run, 0)
        check(REPORT not in run.stderr, f"a start-up report: {run.stderr}")

        # The environment: the data folder, the browser's arguments and options.
        environment = run.first("create_environment")
        data = environment["data_folder"]
        check(data.lower().endswith("\\" + args.identifier), f"data folder {data}")
        check(environment["data_folder_is_folder"], f"data folder {data} was not created first")
        options = environment["options"]
        check(options["arguments"] == BROWSER_ARGUMENTS, f"browser arguments {options['arguments']!r}")
        check(re.fullmatch(r"\d+(\.\d+){3}", options["target_version"]),
              f"target version {options['target_version']!r}")
        check(options["language"] == "" and options["single_sign_on"] is False, f"options {options}")

        # The window main: title, frame, icon, client size; the view fills it.
        created = run.first("controller_created", 0)
        window = created["window"]
        check(window["title"] == TITLE, f"title {window['title']!r}")
        check_inner_size(window, "main")
        check(window["caption"] and window["sizable"] and window["minimize_box"] and
              window["maximize_box"], f"frame {window}")
        with open(args.icon, "rb") as f:
            icon = f.read()
        big = window["icon_big"]
        check(big and big["width"] == 32 and bytes.fromhex(big["rgba"]) == icon,
              "the window's icon is not the 32-pixel window icon")
        check(window["icon_small"], "no small icon")
        bounds = run.of("bounds", 0)
        check(bounds and bounds[-1]["rect"] == [0, 0] + window["client"], f"web view bounds {bounds}")
        # The same seen from the X server.
        mine = [w for w in seen_x["windows"] if w[1] == TITLE]
        check(len(mine) == 1 and mine[0][2:] == tuple(window["client"]), f"X windows {seen_x['windows']}")
        check((32, 32) in seen_x.get("icon", {}), f"X icon sizes {list(seen_x.get('icon', {}))}")

        # The bridge first, then the page; the filter on our origin.
        filters = run.of("filter", 0)
        check([(f["uri"], f["context"]) for f in filters] == [(ORIGIN + "/*", 0)], f"filters {filters}")
        script = run.index(lambda r: r.get("action") == "script_added" and r["view"] == 0)
        navigate = run.index(lambda r: r.get("action") == "navigate" and r["view"] == 0)
        check(0 <= script < navigate, "the page was requested before the bridge script was in place")
        check(run.first("navigate", 0)["uri"] == ORIGIN + "/index.html", "first page")
        check_view_settings(run, 0)

        # Every asset through the filter: its bytes, content type and policy.
        served = {r["uri"]: r for r in run.of("resource", 0)}
        for path, data in files.items():
            r = served.get(ORIGIN + path)
            check(r and r["filtered"] and r["response"], f"{path}: not served through the filter")
            response = r["response"]
            headers = dict(response["headers"])
            check(response["status"] == 200 and response["reason"] == "OK", f"{path}: {response['status']}")
            check(base64_bytes(response["body"]) == data, f"{path}: not the file's bytes")
            ext = os.path.splitext(path)[1]
            check(headers.get("Content-Type") == CONTENT_TYPES[ext],
                  f"{path}: Content-Type {headers.get('Content-Type')!r}")
            policy = headers.get("Content-Security-Policy", "")
            check("default-src 'none'" in policy and "connect-src 'self'" in policy,
                  f"{path}: Content-Security-Policy {policy!r}")
        check(served[ORIGIN + "/index.html"]["context"] == 1, "the page is not requested as a document")
        lost = served[missing]["response"]
        check(lost["status"] == 404, f"unknown path answered {lost['status']}")

        check(answers(run)[version] == (True, "7.6.1"), f"get_version answered {answers(run).get(version)}")

        # The page has the keyboard focus.
        focus = run.of("move_focus", 0)
        check(focus and focus[-1]["focused"], "the web view was never given the focus")
        check(run.first("describe", 0)["focused"], "the web view does not have the focus")

        failed = run.index(lambda r: r.get("action") == "process_failed")
        check(any(r.get("action") in ("reload", "navigate") and r.get("view") == 0
                  for r in run.records[failed:]), "the dead page was not loaded again")

        check_released(run)
        print(f"ok: start-up: {len(files)} assets, window, focus; closed after {run.seconds:.1f} s")
    finally:
        program.remove()


def base64_bytes(text):
    import base64
    return base64.b64decode(text)


# --- the automatic and manual paths against the test host ------------------------

PAGE_ARGS = {"QUILLARK_IFS": "/www/qlkapp/Quillark", "QUILLARK_LIBL": "QUILLARK",
             "QUILLARK_SERVER_ID": "ADMIN", "QUILLARK_SERVER_PORT": 7000,
             "QUILLARK_CREATE_SERVER": 1, "QUILLARK_INSTALL": 1, "userId": "QSECOFR"}


def prepare_host(host, program):
    package = random.Random(42).randbytes(200 * 1024 + 17)
    program.add_package(PACKAGE, package)
    # The simulated CPYFRMSTMF refuses a stream file that didn't arrive whole.
    with open(os.path.join(host.state, "expected.sha256"), "w") as f:
        f.write(hashlib.sha256(package).hexdigest())
    with open(os.path.join(host.state, "control.json"), "w") as f:
        json.dump({"interval": 0.05}, f)


def events_between(run, after, answer_id, view=0):
    """The events the page got after record index `after` and before the answer."""
    found = []
    for r in run.records[after:]:
        if r.get("action") != "page_receives" or r["view"] != view:
            continue
        m = r["message"]
        if "event" in m:
            found.append(m)
        elif m.get("id") == answer_id:
            return found
    raise Failed(f"no answer {answer_id}")


def test_automatic(args):
    host = TestHost()
    program = Program(args)
    try:
        prepare_host(host, program)
        go = os.path.join(program.root, "go")
        page = Page()
        page.start_wizard()
        version = page.call("get_version")
        login = {"host": host.address, "user": host.user}
        wrong = page.call("verify_connection", dict(login, password="wrong-" + host.password))
        right = page.call("verify_connection", dict(login, password=host.password))
        install = page.call("install", {"product": "quillark", "args": PAGE_ARGS})
        shown = page.call("open_file", {})
        page.do("wait_views", count=2)
        page.do("wait_page", view=1)
        page.do("describe", view=1)
        page.do("wait_file", path=to_wine(go))
        page.invoke("close")
        seen_x = {}

        def look_at_the_screen(run, line):
            if line.get("action") == "describe":
                seen_x["windows"] = x_windows(display)
                open(go, "w").close()

        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"steps": page.steps}, display, on_record=look_at_the_screen)
        check_no_faults_and_status(run, 0)
        got = answers(run)
        check(got.get(version) == (True, "7.6.1"), f"get_version: {got.get(version)}")
        ok, status = got[wrong]
        check(ok and status["error"] is True and status["message"], f"wrong password: {got[wrong]}")
        ok, status = got[right]
        check(ok and status["error"] is False, f"right password: {got[right]}")
        check(got.get(install) == (True, {"downloaded": True, "success": True}), f"install: {got.get(install)}")
        check(got.get(shown) == (True, None), f"open_file: {got.get(shown)}")

        # The install's events, each as the page's listener gets it, all
        # before its answer and in the job's order.
        posted = run.index(lambda r: r.get("action") == "page_posts" and f'"id":{install},' in r["message"])
        events = events_between(run, posted, install)
        names = [e["event"] for e in events]
        check(all(e["windowLabel"] == "main" for e in events), "an event for another window")
        order = [names.index(n) for n in ("install-start", "install-prepare-end", "install-command-end")]
        check(order == sorted(order), f"events out of order: {names}")
        first, last = events[0]["payload"], events[-1]["payload"]
        # (The record keeps no member order; the engine's tests pin it.)
        check(sorted(first) == ["error", "message", "prevmessage", "replace", "update"],
              f"install-status payload fields {list(first)}")
        check(first["message"].startswith(PACKAGE + " - "), f"first event {first}")
        check(last == {"update": False, "error": False, "replace": False, "message": "", "prevmessage": ""},
              f"last event {last}")
        check(any("Install complete" in e["payload"].get("message", "") for e in events
                  if isinstance(e["payload"], dict)), "no 'Install complete'")

        # The seven command lines reached the host byte for byte.
        cd = "cd /tmp/quillark && "
        expected = [
            cd + 'system -v -q "crtlib QLKPKGTMP"\n',
            cd + 'system -v  "clrlib QLKPKGTMP"\n',
            cd + 'system -v -q "dltlib INSTBOX"\n',
            cd + "system -v \"CPYFRMSTMF FROMSTMF('/tmp/quillark/quillark-7.6.1.savf') "
                 "TOMBR('/QSYS.LIB/QLKPKGTMP.LIB/QLKPKG.FILE') MBROPT(*REPLACE)\"\n",
            cd + 'system -v -q "RSTLIB SAVLIB(KORVALD) DEV(*SAVF) SAVF(QLKPKGTMP/QLKPKG) RSTLIB(INSTBOX)"\n',
            cd + 'system -v -q "CHGCMD CMD(INSTBOX/QLKINSTALL) PRDLIB(INSTBOX)"\n',
            cd + "system -s \"INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH('/www/qlkapp/Quillark') "
                 "ADMINPORT(7000)\"\n",
        ]
        lines = host.command_lines()
        check(lines == expected, f"command lines on the host:\n{json.dumps(lines, indent=1)}")

        # open_file: the viewer window, with the job log's file address.
        logs = program.job_logs()
        check(len(logs) == 1 and re.fullmatch(r"joblog-\d{8}-\d{6}\.pdf", logs[0]), f"job logs {logs}")
        viewer = run.first("controller_created", 1)["window"]
        check(viewer["title"] == logs[0], f"viewer title {viewer['title']!r}")
        check_inner_size(viewer, "viewer")
        address = "file:///" + to_wine(program.folder).replace("\\", "/").replace(" ", "%20") + "/log/" + logs[0]
        check(run.first("navigate", 1)["uri"] == address,
              f"the viewer went to {run.first('navigate', 1)['uri']!r}, not {address!r}")
        check(not run.of("add_script", 1) and not any(
            r["event"] == "WebMessageReceived" for r in run.of("add_handler", 1)),
            "the viewer's page was given the bridge")
        check_view_settings(run, 1)
        titles = [w[1] for w in seen_x["windows"]]
        check(TITLE in titles and logs[0] in titles, f"X windows {seen_x['windows']}")
        print(f"ok: automatic path: {len(events)} install events, 7 command lines, viewer, "
              f"close after {run.seconds:.1f} s")
    finally:
        program.remove()
        host.close()


def test_manual(args):
    host = TestHost()
    program = Program(args)
    try:
        prepare_host(host, program)
        register_handlers(args.wine, args.recorder, program.root)
        # The link's target is known only once the page has it: the page's
        # next message comes from a file that the test writes then.
        follow = os.path.join(program.root, "follow.json")
        page = Page()
        page.start_wizard()
        manual = page.call("install_manuel", {"product": "quillark", "args": PAGE_ARGS})
        opened = page.next_id
        page.next_id += 1
        page.do("wait_file", path=to_wine(follow))
        page.do("post_file", view=0, path=to_wine(follow))
        page.answer(opened)
        # The browser's process ends: the windows close, as if the user had.
        page.do("process_failed", view=0, kind=0)
        link = {}

        def follow_the_link(run, line):
            # The steps' link to the package folder: wizzard.open_file('...'),
            # read by the page as an attribute, then as a script string.
            if line.get("action") != "page_receives" or "event" not in line["message"]:
                return
            m = re.search(r"open_file\('(.*?)'\)", html.unescape(line["message"]["payload"]["message"]))
            if m and "target" not in link:
                link["target"] = re.sub(r"\\(.)", r"\1", m.group(1))
                message = {"id": opened, "kind": "open", "target": link["target"]}
                with open(follow + ".tmp", "w") as f:
                    f.write(json.dumps(message, separators=(",", ":")))
                os.rename(follow + ".tmp", follow)

        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"steps": page.steps}, display, on_record=follow_the_link)
        check_no_faults_and_status(run, 0)
        got = answers(run)
        check(got.get(manual) == (True, None), f"install_manuel: {got.get(manual)}")
        events = events_between(run, 0, manual)
        check([e["event"] for e in events] == ["install-status"], f"manual events {events}")
        steps = events[0]["payload"]["message"]
        for expected in ("Copy:", "/tmp/quillark", PACKAGE, "CRTLIB QLKPKGTMP",
                         "INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH(&#39;/www/qlkapp/Quillark&#39;) ADMINPORT(7000)"):
            check(expected in steps or html.unescape(expected) in html.unescape(steps),
                  f"{expected!r} not in the manual steps")
        check(not os.path.exists(os.path.join(host.state, "calls.jsonl")) or host.command_lines() == [],
              "the manual path ran commands on the host")
        # The link opened the package folder with the system's handler.
        check(got.get(opened) == (True, None), f"opening {link.get('target')!r}: {got.get(opened)}")
        run.wait_opened(1, args.recorder)
        check(len(run.opened) == 1 and run.opened[0][0].lower().endswith("\\quillark test\\bin"),
              f"the system's handler was given {run.opened}")
        check_released(run)
        print(f"ok: manual path: steps shown; {link['target']!r} opened as {run.opened[0][0]!r}")
    finally:
        program.remove()
        host.close()


# --- start-up failures ------------------------------------------------------------

FAILURES = [
    # (what fails, how, exit status, what the report says of it)
    ("version", "call:0x80070002", 101, "no usable WebView2 runtime"),
    ("environment", "call:0x80004005", 101, "cannot create the web view environment: Call failed"),
    ("environment", "completion:0x80004005", 101,
     "cannot create the web view environment: Call failed"),
    ("environment", "never", 101, "cannot create the web view environment: no answer within"),
    ("controller", "call:0x80004005", 101, "the web view of the window main: Call failed"),
    ("controller", "completion:0x80004005", 101, "the web view of the window main: Call failed"),
    ("controller", "never", 101, "the window main: no answer of the web view within"),
    ("script", "call:0x80004005", 101, "cannot add the bridge script: Call failed"),
    ("script", "completion:0x80004005", 101, "cannot add the bridge script: Call failed"),
    ("script", "never", 101, "the window main: no answer of the bridge script within"),
    ("filter", "call:0x80004005", 101, "cannot filter the requests of the origin"),
    ("navigate", "call:0x80070057", 101, "cannot open " + ORIGIN + "/index.html"),
    ("add_WebResourceRequested", "call:0x80004005", 101, "cannot answer requests"),
    ("add_NavigationStarting", "call:0x80004005", 101, "cannot watch navigations"),
    ("add_WebMessageReceived", "call:0x80004005", 101, "cannot receive the page's messages"),
    # The user closes the window while its web view is being made.
    ("controller", "close", 0, None),
]


def failure_case(args, display, case):
    """One start-up failure, with a program and data folder of its own: a
    problem's text, or None."""
    step, how, status, named = case
    program = Program(args)
    try:
        try:
            run = program.run({"fail": {step: how}}, display, timeout=START_UP_BOUND + 60)
        except Failed as error:
            return f"{step} {how}: {error}"
        reports = [line for line in run.stderr.splitlines() if line.startswith(REPORT)]
        if run.status != status:
            return f"{step} {how}: exit status {run.status}, not {status}; stderr: {run.stderr}"
        if named is None:
            if reports:
                return f"{step} {how}: a report although the user closed the window: {reports}"
        elif len(reports) != 1 or named.lower() not in reports[0].lower():
            return f"{step} {how}: no single report naming {named!r}: {run.stderr}"
        print(f"ok: {step} {how}: {run.status} after {run.seconds:.1f} s"
              + (f": {reports[0][len(REPORT):]}" if reports else ""))
        return None
    finally:
        program.remove()


# --- the window while its web view is made, and as the user handles it ------------

def wait_mapped(display, title, seconds=60):
    """The X window of that title, once the X server shows it mapped; fails
    when none is within the bound."""
    found = []

    def mapped():
        found[:] = [wid for wid, name, _, _ in x_windows(display)
                    if name == title and x_is_mapped(display, wid)]
        return bool(found)

    wait_for(mapped, f"a mapped window {title!r}", seconds)
    return found[0]


def brief(described):
    """A describe record without the window's own details (its icon's pixels)."""
    return {k: v for k, v in described.items() if k != "window"}


def test_window(args):
    program = Program(args)
    try:
        # The controller's completion is held until the test has seen the
        # window on the X server; then the user minimises, restores and
        # moves it.
        go = os.path.join(program.root, "go")
        page = Page()
        page.do("wait_file", path=to_wine(go))
        page.do("release", step="controller")
        page.do("wait_page", view=0, uri=ORIGIN + "/index.html")
        page.do("describe", view=0)
        page.do("show", view=0, how="minimize")
        page.do("wait_visible", view=0, value=False, within=60)
        page.do("describe", view=0)
        page.do("show", view=0, how="restore")
        page.do("wait_visible", view=0, value=True, within=60)
        page.do("describe", view=0)
        page.do("move", view=0, x=210, y=170)
        page.do("wait_moved", view=0, x=210, y=170, within=60)
        page.do("describe", view=0)
        page.do("close_window", view=0)
        seen = {}

        def before_the_view(run, line):
            if line.get("action") == "held" and line.get("step") == "controller":
                seen["mapped"] = wait_mapped(display, TITLE)
                # Still no web view: the window showed without it.
                seen["views_then"] = run.of("controller_created")
                open(go, "w").close()

        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"fail": {"controller": "held"}, "steps": page.steps}, display,
                              on_record=before_the_view)
        check_no_faults_and_status(run, 0)
        check("mapped" in seen and not seen["views_then"],
              f"the window was not seen mapped before its web view existed: {seen}")
        asked = run.first("create_controller", 0)
        check(asked["window"]["visible"], "the window was hidden when its web view was asked for")

        # Once the web view is there, the focus goes into it: the window was
        # the foreground window.
        created = run.index(lambda r: r.get("action") == "controller_created" and r.get("view") == 0)
        focus = run.index(lambda r: r.get("action") == "move_focus" and r.get("view") == 0)
        check(0 <= created < focus, "the focus was not moved into the web view once it was there")
        check(run.records[focus]["focused"] and run.records[focus]["reason"] == 0,
              f"focus {run.records[focus]}")
        shown, minimised, restored, moved = run.of("describe", 0)
        check(shown["focused"] and shown["foreground"] and not shown["iconic"], f"shown {brief(shown)}")

        # Minimised: the web view is told it is not visible, and again when
        # restored; no other change of it on the way.
        check(minimised["iconic"] and not minimised["view_shown"], f"minimised {brief(minimised)}")
        check(restored["view_shown"] and not restored["iconic"], f"restored {brief(restored)}")
        check([r["value"] for r in run.of("visible", 0)] == [False, True],
              f"IsVisible set to {[r['value'] for r in run.of('visible', 0)]}")
        bounds = run.of("bounds", 0)
        check(bounds[-1]["rect"] == [0, 0] + restored["window"]["client"] and
              all(b["rect"][2] > 0 and b["rect"][3] > 0 for b in bounds),
              f"web view bounds {[b['rect'] for b in bounds]}")

        # Moved: the web view was told, with the window where it is now.
        step = run.index(lambda r: r.get("action") == "step" and r.get("do") == "move")
        told = [r for r in run.records[step:] if r.get("action") == "parent_moved" and r["view"] == 0]
        check(told and told[-1]["position"] == moved["position"] == [210, 170] and
              moved["position"] != restored["position"],
              f"moved from {restored['position']} to {moved['position']}; the web view was told {told}")
        check_released(run)
        print(f"ok: window: mapped before its web view, focused after; minimised, restored, moved")

        # The user went to another program while the web view was made: the
        # focus stays there.
        page = Page()
        page.do("take_foreground")
        page.do("release", step="controller")
        page.do("wait_page", view=0, uri=ORIGIN + "/index.html")
        page.do("describe", view=0)
        page.do("close_window", view=0)
        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"fail": {"controller": "held"}, "steps": page.steps}, display)
        check_no_faults_and_status(run, 0)
        taken = run.first("foreground_taken")
        check(taken["foreground"], f"the other program's window did not come to the front: {taken}")
        after = run.first("describe", 0)
        check(not run.of("move_focus", 0) and not after["focused"] and not after["foreground"],
              f"the focus was taken back from the other program: {run.of('move_focus', 0)}, "
              f"focused {after['focused']}, in front {after['foreground']}")
        check_released(run)
        print("ok: window: the focus left with the user where they went")

        # Minimised while the web view was made: it starts hidden, and shows
        # with the window restored.
        page = Page()
        page.do("show", view=0, how="minimize")
        page.do("release", step="controller")
        page.do("wait_page", view=0, uri=ORIGIN + "/index.html")
        page.do("describe", view=0)
        restore_step = len(page.steps)
        page.do("show", view=0, how="restore")
        page.do("wait_visible", view=0, value=True, within=60)
        page.do("describe", view=0)
        page.do("close_window", view=0)
        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"fail": {"controller": "held"}, "steps": page.steps}, display)
        check_no_faults_and_status(run, 0)
        hidden, restored = run.of("describe", 0)
        check(hidden["iconic"] and not hidden["view_shown"], f"minimised at start {brief(hidden)}")
        check(restored["view_shown"] and not restored["iconic"], f"restored {brief(restored)}")
        check([r["value"] for r in run.of("visible", 0)] == [False, True],
              f"IsVisible set to {[r['value'] for r in run.of('visible', 0)]}")
        restore = run.index(lambda r: r.get("action") == "step" and r["step"] == restore_step)
        early = [i for i, r in enumerate(run.records)
                 if r.get("action") == "move_focus" and r.get("view") == 0 and i < restore]
        check(not early, "the focus was moved into the web view of a minimised window")
        check(restored["focused"], "the restored window's page has no focus")
        bounds = [b["rect"] for b in run.of("bounds", 0)]
        check(bounds and bounds[-1] == [0, 0] + restored["window"]["client"] and
              all(r[2] > 0 and r[3] > 0 for r in bounds), f"web view bounds {bounds}")
        check_released(run)
        print("ok: window: minimised while its web view was made, shown once restored")
    finally:
        program.remove()


def closed_while_the_bridge_is_pending(args, display):
    """The user closes the window, shown on the screen, while the bridge
    script's registration is still pending; the registration completes after
    that. The program ends with 0 and no report, and uses nothing of the
    closed web view when the late completion comes (the stand-in would record
    that as a fault). A problem's text, or None."""
    program = Program(args)
    try:
        go = os.path.join(program.root, "go")
        page = Page()
        page.do("wait_held", step="script")
        page.do("describe", view=0)
        page.do("wait_file", path=to_wine(go))
        page.do("close_window", view=0)
        page.do("wait_closed", view=0)
        page.do("release", step="script")
        seen = {}

        def look_at_the_screen(run, line):
            if line.get("action") == "describe":
                wait_for(lambda: x_window_mapped(display, run.pid), "the window mapped on the X server")
                seen["mapped"] = True
                open(go, "w").close()

        try:
            run = program.run({"fail": {"script": "held"}, "steps": page.steps}, display,
                              timeout=START_UP_BOUND + 60, on_record=look_at_the_screen)
            check(run.status == 0 and REPORT not in run.stderr,
                  f"exit status {run.status}; stderr: {run.stderr}")
            check(seen.get("mapped") and run.first("describe", 0)["window"]["visible"],
                  "the window was not shown")
            closed = run.index(lambda r: r.get("action") == "close" and r["view"] == 0)
            late = run.index(lambda r: r.get("action") == "script_added" and r["view"] == 0)
            check(0 <= closed < late, "the registration did not complete after the window closed")
            check_released(run)
        except Failed as error:
            return f"closed while the bridge script is pending: {error}"
        print(f"ok: the shown window closed while the bridge script was pending: 0 after "
              f"{run.seconds:.1f} s")
        return None
    finally:
        program.remove()


# --- exceptions inside the program's handlers ------------------------------------------

def test_exceptions(args):
    program = Program(args)
    try:
        program.add_package(PACKAGE, b"package")
        # During start-up: the start-up report and 101.
        run = None
        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"throw": {"put_Bounds": "a thrown test error"}}, display,
                              timeout=START_UP_BOUND + 60)
        reports = [line for line in run.stderr.splitlines() if line.startswith(REPORT)]
        check(run.status == 101 and len(reports) == 1 and "a thrown test error" in reports[0],
              f"start-up: exit status {run.status}, stderr {run.stderr}")
        failed = run.first("handler_failed")
        check(failed["handler"] == "CreateCoreWebView2ControllerCompleted" and
              int(failed["result"], 16) & 0x80000000, f"the handler answered {failed}")
        print(f"ok: exceptions: during start-up, 101: {reports[0][len(REPORT):]}")

        # Later: reported, the page's message lost, the program goes on.
        page = Page()
        page.start_wizard()
        page.invoke("get_version")
        later = page.call("get_version")
        page.do("close_window", view=0)
        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"throw": {"message_source": "a thrown test error"}, "steps": page.steps},
                              display)
        check_no_faults_and_status(run, 0)
        check(REPORT not in run.stderr and "a thrown test error" in run.stderr,
              f"after start-up: stderr {run.stderr}")
        check(run.first("handler_failed")["handler"] == "WebMessageReceived", "no failing answer")
        check(answers(run) == {later: (True, "7.6.1")}, f"answers {answers(run)}")
        check_released(run)
        print("ok: exceptions: after start-up, reported and the program went on")
    finally:
        program.remove()


def x_window_mapped(display, pid):
    """Whether the program's window (by title and process) is mapped."""
    return any(title == TITLE and x_pid(display, wid) == pid and x_is_mapped(display, wid)
               for wid, title, _, _ in x_windows(display))


def test_failures(args):
    with xvfb() as display, wine_desktop(args, display):
        cases = [lambda case=case: failure_case(args, display, case) for case in FAILURES]
        cases.append(lambda: closed_while_the_bridge_is_pending(args, display))
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            problems = [p for p in pool.map(lambda case: case(), cases) if p]
    check(not problems, "\n".join(problems))


# --- navigation policy and the system's handlers ------------------------------------

def test_policy(args):
    program = Program(args)
    try:
        register_handlers(args.wine, args.recorder, program.root)
        with open(os.path.join(program.folder, "log", "joblog-20260101-120000.pdf"), "wb") as f:
            f.write(b"%PDF-1.4\n%%EOF\n")
        go = os.path.join(program.root, "go")
        bin_folder = to_wine(os.path.join(program.folder, "bin"))
        page = Page()
        page.start_wizard()
        link = lambda uri, user=True: page.do("navigate", view=0, uri=uri, user=user)  # noqa: E731
        link("https://example.com/followed")
        link("https://example.com/by-script", user=False)
        link("mailto:admin@example.com")
        link("file:///Z:/tmp/some.txt")
        link("tel:+15550100")  # no handler: fails, and no dialog says so
        page.do("new_window", view=0, uri="http://127.0.0.1:7000/", user=True)
        page.do("new_window", view=0, uri=ORIGIN + "/quillark/www/home.html", user=True)
        page.do("new_window", view=0, uri="https://example.com/popup", user=False)
        web = page.open("https://example.com/docs")
        page.answer(web)
        folder = page.open(bin_folder)
        page.answer(folder)
        broken = page.open("nosuchscheme:thing")
        page.answer(broken)
        # Our own origin, followed: it stays in the window.
        link(WIZARD)
        page.do("wait_page", view=0, uri=WIZARD)
        # The viewer, a window without the bridge, may go where its links lead.
        shown = page.call("open_file", {})
        page.do("wait_views", count=2)
        page.do("wait_page", view=1)
        page.do("navigate", view=1, uri="https://example.com/from-viewer", user=True)
        page.do("new_window", view=1, uri="https://example.com/viewer-popup", user=True)
        page.do("wait_page", view=1, uri="https://example.com/from-viewer")
        page.do("describe", view=0)
        page.do("wait_file", path=to_wine(go))
        page.do("close_window", view=1)
        page.do("wait_closed", view=1)
        page.do("close_window", view=0)
        seen_x = {}

        def look_at_the_screen(run, line):
            if line.get("action") == "describe":
                # Every address is with its handler and each handler has ended:
                # a dialog box of the program or of a handler would be up now.
                run.wait_opened(6, args.recorder)
                seen_x["windows"] = x_windows(display)
                open(go, "w").close()

        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"steps": page.steps}, display, on_record=look_at_the_screen)
        check_no_faults_and_status(run, 0)

        starting = {(r["view"], r["uri"]): r for r in run.of("navigation_starting")}
        expected_cancel = {
            "https://example.com/followed": True, "https://example.com/by-script": True,
            "mailto:admin@example.com": True, "file:///Z:/tmp/some.txt": True,
            "tel:+15550100": True, WIZARD: False,
        }
        for uri, cancel in expected_cancel.items():
            check(starting[(0, uri)]["cancel"] is cancel, f"main window to {uri}: cancel is not {cancel}")
        check(starting[(1, "https://example.com/from-viewer")]["cancel"] is False,
              "the viewer may not follow its link")
        for r in run.of("new_window"):
            check(r["handled"] and not r["new_window"], f"a window was opened for {r['uri']}")

        got = answers(run)
        check(got[web] == (True, None), f"open of a web address: {got[web]}")
        check(got[folder] == (True, None), f"open of the bin folder: {got[folder]}")
        check(got[broken][0] is False and "(os error" in str(got[broken][1]),
              f"open with no handler: {got[broken]}")
        check(got[shown] == (True, None), f"open_file: {got[shown]}")

        run.wait_opened(6, args.recorder)
        opened = sorted(o[0] for o in run.opened)
        expected = sorted(["https://example.com/followed", "mailto:admin@example.com",
                           "http://127.0.0.1:7000/", "https://example.com/docs", bin_folder,
                           "https://example.com/viewer-popup"])
        check(opened == expected, f"the system's handlers were given {opened}, not {expected}")

        # No dialog box: only the program's own windows on the screen.
        titles = sorted(w[1] for w in seen_x["windows"] if w[1] and w[2] > 1)
        check(titles == sorted([TITLE, "joblog-20260101-120000.pdf"]), f"X windows {seen_x['windows']}")
        check_released(run)
        print(f"ok: navigation policy: {len(run.opened)} addresses to the handlers, no dialog")
    finally:
        program.remove()


# --- answers reach only the document that asked ----------------------------------

def answers_by_document(run, view=0):
    """[{call id: [(ok, value), ...]}] for each document that the view showed,
    in order: a document's part of the record starts where its navigation
    completed (after its commit, before anything was handed to it)."""
    documents = []
    for r in run.records:
        if r.get("view") != view:
            continue
        if r.get("action") == "page" and r["success"]:
            documents.append({})
        elif r.get("action") == "page_receives" and "event" not in r["message"]:
            check(documents, f"an answer before the first page: {r}")
            m = r["message"]
            documents[-1].setdefault(m["id"], []).append((m["ok"], m["value"]))
    return documents


def test_documents(args):
    """Each way the window goes on to a new document while the old page's
    call is under way: its answer comes once the new one has committed, and
    the new page's calls, whose ids start at 1 again, take the same id. The
    old answer reaches neither page; the new page's calls, sent after it, get
    their own answers."""
    program = Program(args)
    try:
        program.add_package(PACKAGE, b"package")
        root = ORIGIN + "/index.html"
        page = Page()
        page.start_wizard()
        page.call("get_version")
        # The old page's call (get_version) is on its way as the new document
        # commits: posted once the change has begun, its answer handed over
        # after the commit (the program takes a page's message up once the
        # runtime's handler has returned, behind what was queued before).
        changes = [
            ("a navigation", lambda: page.do("navigate", view=0, uri=root, user=False)),
            ("the page's process ending", lambda: page.do("process_failed", view=0, kind=1)),
        ]
        # What each document must get: the first its get_version; each new one
        # the answers to its own calls, which name the document.
        expected = [{}, {1: [(True, "7.6.1")]}]
        for number, (_, change) in enumerate(changes, start=2):
            change()
            late = page.invoke("get_version")
            page.do("wait_page", view=0, uri=root)
            page.next_id = 1
            command = f"document_{number}"
            for _ in range(late):
                last = page.invoke(command)
            check(last == late, "the new page's calls do not reach the old one's id")
            # Its last answer comes after the old one in the program's queue.
            page.answer(last)
            expected.append({i: [(False, f"command {command} not found")] for i in range(1, late + 1)})
        page.do("close_window", view=0)

        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"steps": page.steps}, display)
        check_no_faults_and_status(run, 0)
        got = answers_by_document(run)
        check(len(got) == len(expected), f"{len(got)} documents shown, not {len(expected)}")
        # The test's own premise: an old page's late call was not answered
        # before the next document committed (as the stand-in orders its
        # callbacks), else nothing here would be tried.
        for number in range(1, len(got) - 1):
            late = len(expected[number]) + 1
            check((True, "7.6.1") not in got[number].get(late, []),
                  f"document {number} got the answer to its late call {late} before the next "
                  "one committed: the scenario no longer holds it past the commit")
        for number, (wanted, had) in enumerate(zip(expected, got)):
            how = changes[number - 2][0] if number >= 2 else "start-up"
            check(had == wanted, f"document {number} (after {how}) got the answers {had}, not {wanted}")
        reloaded = run.index(lambda r: r.get("action") == "process_failed")
        check(any(r.get("action") == "reload" for r in run.records[reloaded:]),
              "the page was not loaded again after its process ended")
        check_released(run)
        print(f"ok: documents: {len(changes)} late answers dropped; the new pages' own calls answered")
    finally:
        program.remove()


# --- heavy output: the page sets the pace ------------------------------------------

BATCH_DONE = '{"kind":"batch-done"}'
# What the simulated host writes: 1 MiB in lines of 1024 bytes.
LARGE_OUTPUT = 1 << 20
LARGE_LINE = ("0123456789abcdef" * 64)[:1023] + "\n"


def output_text(run, after, view=0):
    """The command output that the page's log got after record index `after`:
    the output chunks of install-status in order, joined."""
    text = ""
    for r in run.records[after:]:
        if r.get("action") != "page_receives" or r["view"] != view:
            continue
        m = r["message"]
        p = m.get("payload") if m.get("event") == "install-status" else None
        if isinstance(p, dict) and p["update"] and not p["replace"] and not p["error"] \
                and p["prevmessage"] == "":
            text += p["message"]
    return text


def test_output(args):
    host = TestHost()
    program = Program(args)
    try:
        prepare_host(host, program)
        with open(os.path.join(host.state, "control.json"), "w") as f:
            json.dump({"interval": 0, "lines": 0, "large": LARGE_OUTPUT}, f)
        page = Page()
        page.start_wizard()
        connected = page.call("verify_connection",
                              {"host": host.address, "user": host.user, "password": host.password})
        # The page's script is busy while the whole install runs: the first
        # batch waits for it, and all the rest piles up in the program, until
        # the job log is there (the install's last step).
        page.do("busy", view=0)
        install = page.invoke("install", {"product": "quillark", "args": PAGE_ARGS})
        page.do("wait_file", path=to_wine(os.path.join(program.folder, "log", "joblog-*.pdf")))
        page.do("idle", view=0)
        page.answer(install)
        # A batch still on its way when the page goes to another document is
        # lost; the new page is answered all the same.
        page.do("busy", view=0)
        lost = page.invoke("get_version")
        page.do("wait_waiting", view=0)
        page.do("navigate", view=0, uri=WIZARD, user=False)
        page.do("wait_page", view=0, uri=WIZARD)
        page.do("idle", view=0)
        after = page.call("get_version")
        page.do("close_window", view=0)

        with xvfb() as display, wine_desktop(args, display):
            run = program.run({"steps": page.steps}, display)
        check_no_faults_and_status(run, 0)
        got = answers(run)
        check(got.get(connected, (False, {}))[1].get("error") is False,
              f"verify_connection: {got.get(connected)}")
        check(got.get(install) == (True, {"downloaded": True, "success": True}),
              f"install: {got.get(install)}")

        # Paced by the page: one batch while it is busy, the next only once it
        # has said it ran the one before.
        posted = run.index(lambda r: r.get("action") == "page_posts" and f'"id":{install},' in r["message"])
        idle = run.index(lambda r: r.get("action") == "step" and r["do"] == "idle")
        answered = run.index(lambda r: r.get("action") == "page_receives" and r["view"] == 0
                             and r["message"].get("id") == install and "event" not in r["message"])
        check(0 <= posted < idle < answered, "the install's call, the page's idle step and its answer")
        batches = [r for r in run.records[posted:answered] if r.get("action") == "post_json"]
        while_busy = [r for r in batches if run.records.index(r) < idle]
        check(len(while_busy) == 1, f"{len(while_busy)} batches handed to the busy page")
        check(len(batches) >= 3, f"the install's output came in {len(batches)} batches")
        check(max(b["messages"] for b in batches) > 1, "no batch joined several messages")
        waiting = False
        for r in run.records[posted:answered]:
            if r.get("view") != 0:
                continue
            if r.get("action") == "post_json":
                check(not waiting, f"batch {r['batch']} handed over before the page ran the one before")
                waiting = True
            elif r.get("action") == "page_posts" and r["message"] == BATCH_DONE:
                waiting = False
        # Nothing lost or doubled on the way.
        output = output_text(run, posted)
        check(output.count(LARGE_LINE) == LARGE_OUTPUT // len(LARGE_LINE),
              f"{output.count(LARGE_LINE)} of the host's {LARGE_OUTPUT // len(LARGE_LINE)} lines "
              f"reached the page ({len(output)} bytes of output)")

        # The batch on its way to the old document is lost, and the page that
        # replaced it gets its answer.
        check(run.of("batch_lost", 0), "no batch was lost to the navigation")
        check(lost not in got, f"the old document got an answer: {got.get(lost)}")
        check(got.get(after) == (True, "7.6.1"), f"get_version after the navigation: {got.get(after)}")
        check_released(run)
        print(f"ok: output: {len(output)} bytes in {len(batches)} batches, paced by the page; "
              f"a lost batch recovered from after {run.seconds:.1f} s")
    finally:
        program.remove()
        host.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("group", choices=["startup", "automatic", "manual", "failures", "policy",
                                          "documents", "window", "exceptions", "output"])
    for option in ("wine", "exe", "standin", "recorder", "keeper", "frontend", "icon", "identifier"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    try:
        globals()["test_" + args.group](args)
    except Failed as error:
        print(f"FAIL: {error}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
