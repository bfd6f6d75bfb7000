// Runs the wizard's shell page and script in a DOM, with a scripted bridge in
// place of the program: commands wait until the test answers them, events are
// sent by the test.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const WWW = path.resolve(__dirname, "../../frontend/quillark/www");
const PAGE_URL = "https://localhost/quillark/www/index.html";
const BRIDGE_GLOBAL = "__QUILLARK__";

function readAsset(s_relative) {
  return fs.readFileSync(path.join(WWW, s_relative), "utf8");
}

function makeBridge() {
  const bridge = {
    calls: [],
    listeners: [],
    unlistened: [],
    opened: [],
    invoke(name, args) {
      // The real bridge sends the arguments as JSON; so does this one.
      args = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
      let call;
      const promise = new Promise((resolve, reject) => {
        call = { name, args, resolve, reject };
      });
      bridge.calls.push(call);
      return promise;
    },
    listen(name, handler) {
      const entry = { name, handler };
      bridge.listeners.push(entry);
      return Promise.resolve(() => {
        bridge.listeners = bridge.listeners.filter((e) => e !== entry);
        bridge.unlistened.push(name);
      });
    },
    open(target) {
      bridge.opened.push(target);
      return Promise.resolve();
    },
    // Sends an event to every listener, as the shell does.
    emit(name, payload) {
      for (const entry of bridge.listeners.filter((e) => e.name === name)) {
        entry.handler({ event: name, payload });
      }
    },
    // The latest call of a command that has not been answered yet.
    pending(name) {
      const call = [...bridge.calls].reverse().find((c) => c.name === name);
      if (!call) {
        throw new Error(`no call of ${name}`);
      }
      return call;
    },
    count(name) {
      return bridge.calls.filter((c) => c.name === name).length;
    },
  };
  return bridge;
}

// Lets every queued promise job and timer run.
async function settle() {
  for (let i = 0; i < 20; i += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// Waits until the page has drawn its next frame: the callbacks the page asked
// for before have run by then.
function frame(w) {
  return new Promise((resolve) => w.window.requestAnimationFrame(() => resolve()));
}

// Loads the shell page with the script; `missing` lists fragments whose fetch fails.
function loadWizard({ missing = [] } = {}) {
  const html = readAsset("index.html").replace('<script src="wizzard.js"></script>', "");
  const bridge = makeBridge();
  const dom = new JSDOM(html, {
    url: PAGE_URL,
    runScripts: "dangerously",
    pretendToBeVisual: true,
    beforeParse(window) {
      window[BRIDGE_GLOBAL] = bridge;
      window.fetch = async (name) => {
        const url = new URL(name, window.location.href);
        const relative = url.pathname.replace(/^\/quillark\/www\//, "");
        if (missing.includes(relative)) {
          throw new TypeError("Load failed");
        }
        let body;
        try {
          body = readAsset(relative);
        } catch {
          return { ok: false, status: 404, text: async () => "" };
        }
        return { ok: true, status: 200, text: async () => body };
      };
    },
  });
  const { window } = dom;
  window.console.error = () => {};
  const script = window.document.createElement("script");
  script.textContent = readAsset("wizzard.js");
  window.document.body.appendChild(script);
  return { window, document: window.document, bridge, wizzard: window.wizzard };
}

// A wizard that has received its version and shows page 1.
async function startWizard(options = {}) {
  const w = loadWizard(options);
  w.bridge.pending("get_version").resolve(options.version ?? "7.6.1");
  await settle();
  return w;
}

function typeInto(w, name, value) {
  const input = w.document.getElementsByName(name)[0];
  input.value = value;
  input.dispatchEvent(new w.window.Event("input", { bubbles: true }));
}

function text(w, id) {
  return w.document.getElementById(id).textContent;
}

function hasClass(w, id, name) {
  return w.document.getElementById(id).classList.contains(name);
}

function button(w, id) {
  const b = w.document.getElementById(id);
  return b && { disabled: b.hasAttribute("disabled"), hidden: b.hasAttribute("hidden"), caption: b.textContent };
}

function header(w) {
  return w.document.querySelector(".header")?.textContent;
}

module.exports = {
  WWW,
  readAsset,
  loadWizard,
  startWizard,
  settle,
  frame,
  typeInto,
  text,
  hasClass,
  button,
  header,
};
