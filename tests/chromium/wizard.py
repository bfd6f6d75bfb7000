"""The wizard in Chromium, with the test answering its invocations as the
Windows shell and its engine would: the answers, the events and the order of
both, without a host."""

import json
import os

import webview_host

FRONTEND = os.path.join(os.path.dirname(__file__), "..", "..", "frontend")
WIZARD = "/quillark/www/index.html"

# The page's fonts are missing on a Windows machine too ("Open Sans"):
# WebView2 falls back to its default families there, which Liberation's
# Arial/Times/Courier-metric fonts stand in for.
WINDOWS_FONT_FAMILIES = {
    "standard": "Liberation Serif",
    "serif": "Liberation Serif",
    "sansSerif": "Liberation Sans",
    "fixed": "Liberation Mono",
}


def status_reply(error, message):
    """A Status as a command answer: members sorted by name."""
    return {"error": error, "message": message, "prevmessage": "", "replace": False,
            "update": False}


def status_event(message, replace=False, error=False):
    """A Status as the install-status event: members in declaration order."""
    return webview_host.event_message("install-status", {
        "update": False, "error": error, "replace": replace, "message": message,
        "prevmessage": ""})


def progress_blocks():
    """The spinner blocks the install job sends, by phase."""
    with open(os.path.join(FRONTEND, "..", "resources", "progress_blocks.json")) as f:
        return json.load(f)


# What the policy refused the page, by directive and address: nothing the
# wizard does may be refused.
RECORD_VIOLATIONS = """
    window.violations = [];
    document.addEventListener('securitypolicyviolation',
        (e) => window.violations.push(e.effectiveDirective + ' ' + e.blockedURI));"""


def answer_version(host, message):
    host.answer(message, True, host.facts["version"])


def start(host):
    """The wizard's first page, with Windows' fallback fonts, entered as the
    Windows shell opens it: the root page, which sends the window on."""
    host.responders["get_version"] = answer_version
    host.page.send("Page.setFontFamilies", {"fontFamilies": WINDOWS_FONT_FAMILIES})
    host.page.send("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_VIOLATIONS})
    host.page.send("Page.navigate", {"url": host.server.url("/index.html")})
    return shows(host.page, "Welcome to Quillark installation") and host.page.eval(
        "location.pathname") == WIZARD


def shows(page, header, timeout=30):
    return page.wait_for(
        "document.querySelector('.header')?.textContent === %s && "
        "!!document.getElementById('button-next')" % json.dumps(header), timeout)


# What is seen of the page at its size: every button shown lies in the
# window, is the element found at its middle and shows its whole caption;
# every element that shows text or takes input lies in the window and inside
# every box that clips it (apart from what the log box scrolls); the page's
# box needs no scrolling. The list of what is wrong; empty when nothing is.
LAYOUT_PROBLEMS = r"""(() => {
  const problems = [];
  const W = innerWidth, H = innerHeight;
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
      (e.getAttribute('name') ? '[name=' + e.getAttribute('name') + ']' : '') +
      (e.className && typeof e.className === 'string' ? '.' + e.className.trim().replace(/\s+/g, '.') : '');
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const inside = (r, b) => r.left >= b.left - 0.5 && r.top >= b.top - 0.5 &&
                           r.right <= b.right + 0.5 && r.bottom <= b.bottom + 0.5;
  const view = {left: 0, top: 0, right: W, bottom: H};
  for (const b of document.querySelectorAll('button')) {
    if (!shown(b)) continue;
    const r = b.getBoundingClientRect();
    if (!inside(r, view)) problems.push(name(b) + ' outside the window');
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !b.contains(hit)) problems.push(name(b) + ' covered by ' + (hit ? name(hit) : 'nothing'));
    if (b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1)
      problems.push(name(b) + ' caption cut');
  }
  const log = document.getElementById('listbox');
  for (const e of document.body.querySelectorAll('*')) {
    if (!shown(e) || (log && log.contains(e) && e !== log)) continue;
    const text = Array.from(e.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
    const control = /^(INPUT|BUTTON|A|SELECT|TEXTAREA)$/.test(e.tagName) ||
                    e.classList.contains('vm-icon');
    if (!text && !control) continue;
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (!inside(r, view)) problems.push(name(e) + ' outside the window');
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      if (!inside(r, a.getBoundingClientRect())) problems.push(name(e) + ' cut by ' + name(a));
    }
  }
  for (const c of document.querySelectorAll('.container')) {
    if (c.scrollHeight > c.clientHeight + 1 || c.scrollWidth > c.clientWidth + 1)
      problems.push(name(c) + ' needs scrolling: ' + c.scrollWidth + 'x' + c.scrollHeight);
  }
  if (W !== 1024 || H !== 800) problems.push('window is ' + W + 'x' + H);
  return problems;
})()"""
