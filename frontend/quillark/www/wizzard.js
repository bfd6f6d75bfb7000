// The installer wizard: one controller object, `wizzard`, that shows the pages,
// keeps the user's answers and drives the program's commands. The spelling of
// `wizzard` (and of `install_manuel`, `manuel/`) is what every page's inline
// handlers and the program use: kept as it is.

// The shell injects its bridge as one global object. These three functions are
// the only way the wizard reaches it; a thrown error becomes a rejected promise.
const BRIDGE_GLOBAL = "__QUILLARK__";

function bridgeCall(s_command, o_args) {
  try {
    return Promise.resolve(window[BRIDGE_GLOBAL].invoke(s_command, o_args));
  } catch (i_error) {
    return Promise.reject(i_error);
  }
}

function bridgeListen(s_event, f_handler) {
  try {
    return Promise.resolve(window[BRIDGE_GLOBAL].listen(s_event, f_handler));
  } catch (i_error) {
    return Promise.reject(i_error);
  }
}

function bridgeOpen(s_path) {
  try {
    return Promise.resolve(window[BRIDGE_GLOBAL].open(s_path));
  } catch (i_error) {
    return Promise.reject(i_error);
  }
}

const PRODUCT = "quillark";

const PAGES = {
  1: "home.html",
  2: "agreement.html",
  3: "host.html",
  4: "variables.html",
  5: "installation.html",
  6: "complete.html",
  7: "manuel/variables.html",
  8: "manuel/installation.html",
};

// The blocks the install job sends before each phase (`spinner`), and the rows
// that replace them once the phase has ended (`tick`), by phase. The log is
// searched for the blocks byte for byte: they must stay exactly the program's.
const PROGRESS_BLOCKS = {
  preparing: {
    spinner:
      '<hr></hr><div class="hbox"><div>Preparing</div><div class="install-spinner padding-left-10"><div style="font-size:4px;" class="spinner"></div></div></div><hr></hr>',
    tick: '<hr></hr>Preparing<span class="vm-icon vm-navigate_check icon-tick padding-left-10"></span><hr></hr>',
  },
  installing: {
    spinner:
      '<hr></hr><div class="hbox"><div>Installing</div><div class="install-spinner padding-left-10"><div style="font-size:4px;" class="spinner"></div></div></div><hr></hr>',
    tick: '<hr></hr>Installing<span class="vm-icon vm-navigate_check icon-tick padding-left-10"></span><hr></hr>',
  },
};

// The window is not a browser: no context menu, no reload. Module-level
// functions, so registering them again on every page adds no duplicates.
function blockContextMenu(i_event) {
  i_event.preventDefault();
}

function blockReload(i_event) {
  if (i_event.key === "F5" || (i_event.ctrlKey && i_event.key === "r")) {
    i_event.preventDefault();
  }
}

// WebKit ignores `maxlength` on number inputs. A keystroke or paste that makes
// the text longer is refused before the input's own handler reads the value:
// the field goes back to its last accepted text, noted when it takes the focus,
// before each change and after each accepted one. Text that is no number yet
// (reads as "") is not noted, so the field never turns empty.
const o_acceptedText = new WeakMap();

function isLimitedNumber(i_input) {
  return i_input instanceof HTMLInputElement && i_input.type === "number" && i_input.maxLength >= 0;
}

function noteAcceptedText(i_event) {
  const i_input = i_event.target;
  if (isLimitedNumber(i_input) && !i_input.validity.badInput) {
    o_acceptedText.set(i_input, i_input.value);
  }
}

function keepMaxLength(i_event) {
  const i_input = i_event.target;
  if (!isLimitedNumber(i_input)) {
    return;
  }
  if (i_input.value.length > i_input.maxLength) {
    i_input.value = o_acceptedText.get(i_input) ?? "";
  } else {
    noteAcceptedText(i_event);
  }
}

// WebKitGTK may leave part of a freshly inserted page unpainted (page 1's
// button bar, in most launches). Building the body's boxes anew once before
// the next frame makes it paint the whole page. The look does not change:
// the body's own display is back before anything is drawn.
function repaintBody() {
  requestAnimationFrame(() => {
    const i_style = document.body.style;
    const s_display = i_style.display;
    i_style.display = "block";
    void document.body.offsetHeight;
    i_style.display = s_display;
    void document.body.offsetHeight;
  });
}

// Whether the page's HTML parser reads `s_html` the same when it is appended on
// its own to a box as when it is parsed together with all the text before it,
// given that this text too stands alone: plain text and character references,
// and properly nested elements of a few kinds that the parser never closes or
// reopens by itself. Anything else (a cut tag or reference, a trailing CR,
// other elements) says no, and the box is then rewritten whole.
const LOG_TAG =
  /<(\/?)([a-zA-Z][a-zA-Z0-9]*)((?:[\t\n\f\r ]+[^\t\n\f\r "'>\/=]+(?:[\t\n\f\r ]*=[\t\n\f\r ]*(?:"[^"]*"|'[^']*'|[^\t\n\f\r "'=<>`]+))?)*)[\t\n\f\r ]*\/?>/y;
const LOG_NESTED_TAGS = new Set(["span", "div", "b", "i", "strong", "em", "code"]);
const LOG_VOID_TAGS = new Set(["hr", "br"]);
// How long the log box's last block grows before new lines go into a new one.
const LOG_BLOCK_LENGTH = 32 * 1024;

function standsAlone(s_html) {
  if (/&[#0-9a-zA-Z]*$|\r$/.test(s_html)) {
    return false;
  }
  const a_open = [];
  for (let n_at = s_html.indexOf("<"); n_at !== -1; n_at = s_html.indexOf("<", LOG_TAG.lastIndex)) {
    LOG_TAG.lastIndex = n_at + 1;
    // A "<" before anything but a letter, "!", "/" or "?" is text ("Command is > X <").
    if (/^[^a-zA-Z!/?]/.test(s_html.charAt(n_at + 1))) {
      continue;
    }
    LOG_TAG.lastIndex = n_at;
    const a_tag = LOG_TAG.exec(s_html);
    if (!a_tag) {
      return false;
    }
    const s_name = a_tag[2].toLowerCase();
    if (LOG_VOID_TAGS.has(s_name)) {
      continue;
    }
    if (!LOG_NESTED_TAGS.has(s_name)) {
      return false;
    }
    if (a_tag[1] === "") {
      a_open.push(s_name);
    } else if (a_tag[3] !== "" || a_open.pop() !== s_name) {
      return false;
    }
  }
  return a_open.length === 0;
}

// Keeps the end of a scrolling box in view, from the next frame on: asking
// for the box's height after every event would lay the box out once for each
// event instead of once for each frame.
let i_scrollingBox = null;

function scrollToEnd(i_box) {
  if (i_scrollingBox === i_box) {
    return;
  }
  i_scrollingBox = i_box;
  requestAnimationFrame(() => {
    if (i_scrollingBox === i_box) {
      i_scrollingBox = null;
    }
    i_box.scrollTop = i_box.scrollHeight;
  });
}

// A rejection's value as text: the shell rejects with the error text.
function errorText(i_error) {
  if (typeof i_error === "string") {
    return i_error;
  }
  if (i_error && typeof i_error.message === "string") {
    return i_error.message;
  }
  return String(i_error);
}

// Log messages are HTML; a text that is not (an error text) must show as it is.
function escapeHtml(s_text) {
  return s_text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

class Wizzard {
  // The log box's content as HTML (`log`), and what the box shows of it: null,
  // or {box, pre, plain} when `box` shows exactly "<pre>" + log + "</pre>"
  // with `pre` as that element, and `plain` when the log stands alone.
  #log = "";
  #shown = null;

  constructor() {
    const o_parameters = {
      QUILLARK_IFS: "/www/qlkapp/Quillark",
      QUILLARK_LIBL: "QUILLARK",
      QUILLARK_SERVER_ID: "ADMIN",
      QUILLARK_SERVER_PORT: 7000,
      QUILLARK_CREATE_SERVER: 1,
      QUILLARK_INSTALL: 1,
      host: "",
      userId: "",
      password: "",
    };
    const o_options = {
      licenceAgree: false,
      version: "",
      complete: false,
      showLog: false,
    };
    // Counts the pages shown; a reply compares it to tell whether its page is still there.
    this.visit = 0;
    // Without a version the wizard still starts, showing an empty one.
    bridgeCall("get_version")
      .then(
        (s_version) => (typeof s_version === "string" ? s_version : ""),
        () => ""
      )
      .then((s_version) => {
        o_options.version = s_version;
        this.parameters = o_parameters;
        this.options = o_options;
        return this.run();
      });
  }

  async run() {
    await this.getPage(1);
  }

  el(name) {
    return document.getElementById(name) || document.getElementsByName(name)[0] || undefined;
  }

  // Shows page n_id; resolves to whether its fragment could be shown.
  async getPage(n_id) {
    this.visit += 1;
    const n_visit = this.visit;
    const b_loaded = await this.loadElement(PAGES[n_id]);
    if (n_visit !== this.visit) {
      return false;
    }
    await this.setupStep(n_id);
    return b_loaded === 1;
  }

  async loadElement(name) {
    let s_html;
    try {
      const i_response = await fetch(name);
      if (!i_response.ok) {
        throw new Error(`status ${i_response.status}`);
      }
      s_html = await i_response.text();
    } catch (i_error) {
      console.error(`could not load ${name}: ${errorText(i_error)}`);
      document.body.innerHTML =
        '<div class="root"><div class="container"><div class="content">' +
        '<p class="error">This page could not be loaded.</p></div></div></div>';
      repaintBody();
      return 0;
    }
    document.body.innerHTML = s_html;
    repaintBody();
    return 1;
  }

  async setupStep(n_step) {
    const i_version = this.el("version-label");
    if (i_version) {
      i_version.textContent = "Version: " + this.options.version;
    }
    const o_params = this.parameters;
    let b_valid = false;
    switch (n_step) {
      case 1:
      case 6:
        b_valid = true;
        break;
      case 2: {
        const i_box = this.el("licenceAgree");
        if (i_box) {
          i_box.checked = this.options.licenceAgree;
          b_valid = i_box.checked;
          i_box.focus();
        }
        break;
      }
      case 3:
        this.setValue("host", o_params.host);
        this.setValue("userid", o_params.userId);
        this.setValue("password", o_params.password);
        b_valid = o_params.host !== "" && o_params.userId !== "" && o_params.password !== "";
        for (const s_name of ["verify-status", "verify-error"]) {
          const i_element = this.el(s_name);
          if (i_element) {
            i_element.textContent = "";
            i_element.classList.add("hidden");
          }
        }
        this.focus("host");
        break;
      case 4:
      case 7: {
        this.setValue("quillark_ifs", o_params.QUILLARK_IFS);
        this.setValue("quillark_libl", o_params.QUILLARK_LIBL);
        this.setValue("quillark_server_port", String(o_params.QUILLARK_SERVER_PORT));
        b_valid = this.entryValid();
        const i_row = this.el("field_quillark_create_server");
        if (i_row) {
          i_row.classList.toggle("hidden", Number(o_params.QUILLARK_CREATE_SERVER) !== 1);
        }
        this.focus("quillark_ifs");
        break;
      }
      default:
        b_valid = false;
    }
    if (n_step === 6) {
      if (Number(o_params.QUILLARK_CREATE_SERVER) !== 0) {
        const s_link = "http://" + o_params.host + ":" + o_params.QUILLARK_SERVER_PORT;
        const i_link = this.el("quillark_server_link");
        if (i_link) {
          i_link.setAttribute("href", s_link);
          i_link.textContent = s_link;
        }
        this.el("quillark_server")?.classList.remove("hidden");
      }
      if (this.options.showLog) {
        this.el("button-prev")?.removeAttribute("hidden");
      }
    }
    this.setNextEnabled(b_valid);
    document.addEventListener("contextmenu", blockContextMenu);
    document.body.addEventListener("keydown", blockReload);
    // Captured on the way down, before the field's own input handler.
    document.addEventListener("focusin", noteAcceptedText, true);
    document.addEventListener("beforeinput", noteAcceptedText, true);
    document.addEventListener("input", keepMaxLength, true);
  }

  // Pages 4 and 7 on entry: the port must not be 0 ("" and "0" count as 0).
  entryValid() {
    const o_params = this.parameters;
    return (
      this.inputValid() &&
      (Number(o_params.QUILLARK_CREATE_SERVER) !== 1 || Number(o_params.QUILLARK_SERVER_PORT) !== 0)
    );
  }

  // Pages 4 and 7 while typing: the port is not looked at.
  inputValid() {
    const o_params = this.parameters;
    return (
      Number(o_params.QUILLARK_INSTALL) === 1 &&
      o_params.QUILLARK_IFS !== "" &&
      o_params.QUILLARK_LIBL !== "" &&
      (Number(o_params.QUILLARK_CREATE_SERVER) !== 1 || o_params.QUILLARK_SERVER_ID !== "")
    );
  }

  async validateStep(n_step) {
    const o_params = this.parameters;
    let b_valid = true;
    switch (n_step) {
      case 2:
        this.options.licenceAgree = Boolean(this.el("licenceAgree")?.checked);
        b_valid = this.options.licenceAgree;
        break;
      case 3:
        o_params.host = this.getValue("host");
        o_params.userId = this.getValue("userid");
        o_params.password = this.getValue("password");
        b_valid = o_params.host !== "" && o_params.userId !== "" && o_params.password !== "";
        break;
      case 4:
      case 7:
        o_params.QUILLARK_IFS = this.getValue("quillark_ifs");
        o_params.QUILLARK_LIBL = this.getValue("quillark_libl");
        o_params.QUILLARK_SERVER_PORT = this.getValue("quillark_server_port");
        b_valid = this.inputValid();
        break;
      case 5:
        if (this.options.complete) {
          this.el("button-next")?.removeAttribute("hidden");
        } else {
          this.el("button-prev")?.removeAttribute("disabled");
          b_valid = false;
        }
        break;
      default:
        break;
    }
    this.setNextEnabled(b_valid);
    return 1;
  }

  async verify_connection() {
    const n_visit = this.visit;
    const o_params = this.parameters;
    const i_status = this.el("verify-status");
    if (i_status) {
      i_status.textContent = "Verifying connection";
    }
    for (const s_name of ["verify-status-label", "verify-status-spinner", "verify-status"]) {
      this.el(s_name)?.classList.remove("hidden");
    }
    const i_error = this.el("verify-error");
    if (i_error && !i_error.classList.contains("hidden")) {
      i_error.classList.add("hidden");
      this.el("verify-error-label")?.classList.add("hidden");
    }
    const i_reply = bridgeCall("verify_connection", {
      host: o_params.host,
      user: o_params.userId,
      password: o_params.password,
    });
    this.el("button-next")?.setAttribute("disabled", "");
    this.el("button-prev")?.setAttribute("disabled", "");
    // A rejection is shown like a failed log-on, so that the user can retry.
    i_reply
      .then(
        (o_status) => o_status,
        (i_rejection) => ({ error: true, message: errorText(i_rejection) })
      )
      .then((o_status) => {
        const b_connected = Boolean(o_status && !o_status.error);
        if (n_visit !== this.visit) {
          // The user went on to the manual path meanwhile: a working
          // connection still leads to the automatic path's next step.
          return b_connected ? this.getPage(4) : undefined;
        }
        this.el("button-next")?.removeAttribute("disabled");
        this.el("button-prev")?.removeAttribute("disabled");
        this.el("verify-status-spinner")?.classList.add("hidden");
        if (b_connected) {
          return this.getPage(4);
        }
        if (i_status) {
          i_status.textContent = "Error";
        }
        i_error?.classList.remove("hidden");
        this.el("verify-error-label")?.classList.remove("hidden");
        if (i_error) {
          i_error.textContent = o_status?.message ?? "";
        }
      });
  }

  onFocus(s_name) {
    const i_element = this.el(s_name);
    if (!i_element) {
      return;
    }
    const s_classes = i_element.className;
    i_element.setAttribute("oldName", s_classes);
    i_element.className = s_classes + " field-input-focused";
  }

  onBlur(s_name) {
    const i_element = this.el(s_name);
    if (!i_element) {
      return;
    }
    i_element.className = i_element.getAttribute("oldName");
    i_element.removeAttribute("oldName");
  }

  onToggleExpand(s_name) {
    const i_element = this.el(s_name);
    if (!i_element) {
      return;
    }
    if (i_element.getAttribute("hidden")) {
      i_element.removeAttribute("hidden");
    } else {
      i_element.setAttribute("hidden", "true");
    }
  }

  async openlog() {
    bridgeCall("open_file", {}).catch(() => {});
  }

  open_file(s_path) {
    bridgeOpen(s_path).catch((i_error) => console.error(i_error));
  }

  async onClose() {
    bridgeCall("close").catch(() => {});
  }

  // The install arguments: the answers without host and password.
  installArgs() {
    const o_args = { ...this.parameters };
    delete o_args.host;
    delete o_args.password;
    return o_args;
  }

  async onInstall() {
    if (!(await this.getPage(5))) {
      return;
    }
    const n_visit = this.visit;
    const f_current = () => n_visit === this.visit;
    const o_args = this.installArgs();
    this.log = "";
    this.setStatus("Uploading files");
    const i_status = bridgeListen("install-status", (i_event) => {
      if (f_current()) {
        this.updatestatus(i_event.payload);
      }
    });
    const i_start = bridgeListen("install-start", () => {
      if (f_current()) {
        this.setStatus("Installing on the IBM i");
      }
    });
    const i_prepared = bridgeListen("install-prepare-end", () => {
      if (f_current()) {
        this.tickSpinner(PROGRESS_BLOCKS.preparing);
      }
    });
    const i_installed = bridgeListen("install-command-end", () => {
      if (f_current()) {
        this.tickSpinner(PROGRESS_BLOCKS.installing);
      }
    });
    const a_subscriptions = [i_start, i_status, i_prepared, i_installed];
    // A failing upload sends its only event at once: listen before asking.
    await Promise.allSettled(a_subscriptions);
    bridgeCall("install", { product: PRODUCT, args: o_args }).then(
      async (o_installation) => {
        if (f_current()) {
          this.setStatus("Complete");
        }
        await Wizzard.unsubscribe(a_subscriptions);
        if (f_current()) {
          this.log = "";
          this.options.complete = true;
          this.options.showLog = Boolean(o_installation && o_installation.downloaded);
          await this.validateStep(5);
        }
      },
      async () => {
        // The job has already shown why, as a red line in the log.
        this.options.complete = false;
        if (f_current()) {
          this.setStatus("Error");
        }
        await Wizzard.unsubscribe(a_subscriptions);
        if (f_current()) {
          this.log = "";
          await this.validateStep(5);
        }
      }
    );
  }

  async onManuelInstall() {
    if (!(await this.getPage(8))) {
      return;
    }
    const n_visit = this.visit;
    const f_current = () => n_visit === this.visit;
    const o_args = this.installArgs();
    this.log = "";
    const i_status = bridgeListen("install-status", (i_event) => {
      if (f_current()) {
        this.updatestatus(i_event.payload);
      }
    });
    await Promise.allSettled([i_status]);
    bridgeCall("install_manuel", { product: PRODUCT, args: o_args }).then(
      async () => {
        await Wizzard.unsubscribe([i_status]);
        if (f_current()) {
          this.log = "";
          await this.validateStep(8);
        }
      },
      async (i_rejection) => {
        await Wizzard.unsubscribe([i_status]);
        if (f_current()) {
          await this.updatestatus({
            error: true,
            replace: false,
            message: "Error: " + escapeHtml(errorText(i_rejection)),
          });
          this.el("button-prev")?.removeAttribute("disabled");
          this.log = "";
        }
      }
    );
  }

  // Ends the subscriptions one after the other, in the order given.
  static async unsubscribe(a_subscriptions) {
    for (const i_subscription of a_subscriptions) {
      try {
        const f_unlisten = await i_subscription;
        await f_unlisten();
      } catch (i_error) {
        console.error(i_error);
      }
    }
  }

  async updatestatus(o_payload) {
    let s_message = o_payload.message;
    if (o_payload.replace) {
      const a_lines = this.log.split("\n").filter((s_line) => s_line !== "");
      a_lines.pop();
      a_lines.push(s_message);
      this.log = a_lines.join("\n");
      this.redrawLog();
      return;
    }
    if (o_payload.error) {
      s_message = s_message.endsWith("\n")
        ? '<span class="error">' + s_message.slice(0, -1) + "</span>\n"
        : '<span class="error">' + s_message + "</span>";
    }
    this.appendLog(s_message);
  }

  tickSpinner(o_block) {
    this.log = this.log.replace(o_block.spinner, () => o_block.tick);
    this.redrawLog();
  }

  // Setting the log from outside leaves the box as it is, with what was
  // appended so far; the next event then rewrites it whole.
  get log() {
    return this.#log;
  }

  set log(s_log) {
    if (this.#shown) {
      Wizzard.showPending(this.#shown);
    }
    this.#log = s_log;
    this.#shown = null;
  }

  // Appends to the log and shows it. The box takes the new pieces alone when
  // it shows the log before them and the parser reads both alike; so showing
  // the output costs as much as the output, not its square. The pieces go in
  // once a frame, together: the page then parses and lays out each frame's
  // output once. Long output goes into blocks of whole lines in the <pre>:
  // the page then lays out only the last block anew, not the whole log.
  appendLog(s_piece) {
    const o_shown = this.#shown;
    this.#log += s_piece;
    const i_box = this.el("listbox");
    if (o_shown?.plain && i_box === o_shown.box && standsAlone(s_piece)) {
      o_shown.pending.push(s_piece);
      if (o_shown.pending.length === 1) {
        requestAnimationFrame(() => Wizzard.showPending(o_shown));
      }
    } else {
      this.redrawLog();
    }
  }

  // Adds the pieces appended since the last frame to the box. Pieces that each
  // stand alone also stand alone together.
  static showPending(o_shown) {
    const a_pieces = o_shown.pending;
    if (a_pieces.length === 0) {
      return;
    }
    o_shown.pending = [];
    let s_text = "";
    for (const s_piece of a_pieces) {
      if (o_shown.tailLength >= LOG_BLOCK_LENGTH && o_shown.lineEnd) {
        o_shown.tail.insertAdjacentHTML("beforeend", s_text);
        s_text = "";
        o_shown.tail = o_shown.pre.appendChild(document.createElement("div"));
        o_shown.tailLength = 0;
      }
      s_text += s_piece;
      o_shown.tailLength += s_piece.length;
      // Asked of the piece: asking the log would flatten the whole text.
      if (s_piece !== "") {
        o_shown.lineEnd = s_piece.endsWith("\n");
      }
    }
    o_shown.tail.insertAdjacentHTML("beforeend", s_text);
    scrollToEnd(o_shown.box);
  }

  // Rewrites the box whole from the log.
  redrawLog() {
    if (this.#shown) {
      this.#shown.pending = [];
    }
    this.#shown = null;
    const i_box = this.el("listbox");
    if (!i_box) {
      return;
    }
    i_box.innerHTML = "<pre>" + this.#log + "</pre>";
    // An empty log leaves the parser one rule for a line feed at its start.
    const i_pre = i_box.firstElementChild;
    this.#shown = {
      box: i_box,
      pre: i_pre,
      plain: this.#log !== "" && standsAlone(this.#log),
      tail: i_pre,
      tailLength: this.#log.length,
      lineEnd: this.#log.endsWith("\n"),
      pending: [],
    };
    scrollToEnd(i_box);
  }

  setStatus(s_text) {
    const i_status = this.el("install-status");
    if (i_status) {
      i_status.textContent = s_text;
    }
  }

  setNextEnabled(b_enabled) {
    const i_next = this.el("button-next");
    if (!i_next) {
      return;
    }
    if (b_enabled) {
      i_next.removeAttribute("disabled");
    } else {
      i_next.setAttribute("disabled", "");
    }
  }

  getValue(s_name) {
    const i_input = this.el(s_name);
    return i_input ? i_input.value : "";
  }

  setValue(s_name, s_value) {
    const i_input = this.el(s_name);
    if (i_input) {
      i_input.value = s_value;
    }
  }

  focus(s_name) {
    this.el(s_name)?.focus();
  }
}

var wizzard = new Wizzard();
