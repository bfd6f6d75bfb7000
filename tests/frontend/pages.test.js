// The markup of the shell page, the eight fragments and the style sheets.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { WWW, readAsset } = require("./harness");

function fragment(file) {
  const dom = new JSDOM(`<body>${readAsset(file)}</body>`);
  return dom.window.document;
}

function buttons(doc) {
  return [...doc.querySelectorAll("footer button")].map((b) => [
    b.id,
    b.textContent,
    b.hasAttribute("disabled") ? "disabled" : "enabled",
    b.hasAttribute("hidden") ? "hidden" : "shown",
    b.getAttribute("onclick"),
  ]);
}

const PAGES = [
  {
    file: "home.html",
    step: "Step 1 of 6:",
    version: "",
    header: "Welcome to Quillark installation",
    buttons: [["button-next", "NEXT", "enabled", "shown", "wizzard.getPage(2)"]],
  },
  {
    file: "agreement.html",
    step: "Step 2 of 6:",
    version: "",
    header: "License information",
    buttons: [
      ["button-prev", "BACK", "enabled", "shown", "wizzard.getPage(1)"],
      ["button-next", "NEXT", "disabled", "shown", "wizzard.getPage(3)"],
    ],
  },
  {
    file: "host.html",
    step: "Step 3 of 6:",
    version: "Version:",
    header: "IBM i login",
    buttons: [
      ["button-prev", "BACK", "enabled", "shown", "wizzard.getPage(2)"],
      ["button-manuel", "MANUEL INSTALL", "enabled", "shown", "wizzard.getPage(7)"],
      ["button-next", "CONNECT", "enabled", "shown", "wizzard.verify_connection()"],
    ],
  },
  {
    file: "variables.html",
    step: "Step 4 of 6:",
    version: "Version:",
    header: "Setup",
    buttons: [
      ["button-prev", "BACK", "enabled", "shown", "wizzard.getPage(3)"],
      ["button-next", "INSTALL", "enabled", "shown", "wizzard.onInstall()"],
    ],
  },
  {
    file: "installation.html",
    step: "Step 5 of 6:",
    version: "Version:",
    header: "Installation",
    buttons: [
      ["button-prev", "BACK", "disabled", "shown", "wizzard.getPage(4)"],
      ["button-next", "NEXT", "disabled", "hidden", "wizzard.getPage(6)"],
    ],
  },
  {
    file: "complete.html",
    step: "Step 6 of 6:",
    version: "Version:",
    header: "Complete",
    buttons: [
      ["button-prev", "DISPLAY LOG", "enabled", "hidden", "wizzard.openlog()"],
      ["button-next", "CLOSE", "enabled", "shown", "wizzard.onClose()"],
    ],
  },
  {
    file: "manuel/variables.html",
    step: "Step 4 of 6:",
    version: "Version:",
    header: "Setup",
    buttons: [
      ["button-prev", "BACK", "enabled", "shown", "wizzard.getPage(3)"],
      ["button-next", "VIEW COMMANDS", "enabled", "shown", "wizzard.onManuelInstall()"],
    ],
  },
  {
    file: "manuel/installation.html",
    step: "Step 5 of 6:",
    version: "Version:",
    header: "Manuel installation steps",
    buttons: [
      ["button-prev", "BACK", "enabled", "shown", "wizzard.getPage(7)"],
      ["button-next", "NEXT", "enabled", "shown", "wizzard.getPage(6)"],
    ],
  },
];

test("shell page: no doctype, the two style sheets in order, the script after the body", () => {
  const html = readAsset("index.html");
  assert.match(html, /^<html>/);
  assert.deepEqual(
    [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]),
    ["styles/fonts.css", "styles/style.css"]
  );
  assert.match(html, /<body><\/body>\s*<script src="wizzard.js"><\/script>\s*<\/html>/);
  assert.doesNotMatch(html, /<title|type="module"|defer/);
});

test("every fragment has the frame, step label, version label, header and buttons", () => {
  for (const page of PAGES) {
    const doc = fragment(page.file);
    const root = doc.body.firstElementChild;
    assert.equal(doc.body.children.length, 1, page.file);
    assert.equal(root.className, "root", page.file);
    assert.deepEqual(
      [...root.children].map((c) => `${c.tagName}.${c.className}`),
      ["DIV.container", "FOOTER.footer"],
      page.file
    );
    const first = root.querySelector(".container > .content");
    const [steps, version, header] = first.children;
    assert.deepEqual([steps.tagName, steps.className, steps.textContent], ["SPAN", "steps", page.step], page.file);
    assert.deepEqual([version.id, version.className, version.textContent], ["version-label", "version", page.version]);
    assert.deepEqual([header.tagName, header.className, header.textContent], ["P", "header", page.header]);
    assert.deepEqual(buttons(doc), page.buttons, page.file);
    const footer = [...root.querySelector("footer").children].map((c) => c.id || c.className);
    const spacer = footer.indexOf("flex-1");
    assert.equal(footer[spacer + 1] !== undefined, true, page.file);
    assert.equal(footer.slice(0, spacer).every((id) => id === "button-prev"), true, page.file);
    for (const b of doc.querySelectorAll("button")) {
      const side = b.id === "button-prev" ? "button-prev" : "button-next";
      assert.equal(b.className, `button ${side}`, `${page.file} ${b.id}`);
    }
    // Plain ASCII; the only character reference is the no-break space of page 6.
    const raw = readAsset(page.file);
    assert.match(raw, /^[\x00-\x7f]*$/, page.file);
    assert.deepEqual(raw.match(/&[a-z#0-9]+;/g) ?? [], page.file === "complete.html" ? ["&nbsp;"] : []);
  }
});

test("fields: names, types, limits and handlers", () => {
  const expected = (n) => [
    ["quillark_ifs", "", null, `wizzard.validateStep(${n})`],
    ["quillark_libl", "", "10", `wizzard.validateStep(${n})`],
    ["quillark_server_port", "number", "5", `wizzard.validateStep(${n})`],
  ];
  const cases = [
    ["host.html", [
      ["host", "", null, "wizzard.validateStep(3)"],
      ["userid", "", null, "wizzard.validateStep(3)"],
      ["password", "password", null, "wizzard.validateStep(3)"],
    ]],
    ["variables.html", expected(4)],
    ["manuel/variables.html", expected(7)],
  ];
  for (const [file, fields] of cases) {
    const doc = fragment(file);
    const inputs = [...doc.querySelectorAll("input")];
    assert.deepEqual(
      inputs.map((i) => [i.name, i.getAttribute("type") ?? "", i.getAttribute("maxlength"), i.getAttribute("oninput")]),
      fields,
      file
    );
    for (const input of inputs) {
      assert.equal(input.className, "field-input");
      assert.equal(input.id, "");
      assert.equal(input.hasAttribute("value") || input.hasAttribute("placeholder"), false);
      assert.equal(input.getAttribute("onfocus"), `wizzard.onFocus('${input.name}')`);
      assert.equal(input.getAttribute("onblur"), `wizzard.onBlur('${input.name}')`);
    }
  }
  // Pages 4 and 7 differ only in the handlers' page and the forward button.
  const four = readAsset("variables.html").replace(/validateStep\(4\)/g, "validateStep(7)");
  const seven = readAsset("manuel/variables.html");
  assert.equal(
    four.replace('onclick="wizzard.onInstall()">INSTALL', 'onclick="wizzard.onManuelInstall()">VIEW COMMANDS'),
    seven
  );
});

test("page 2: the licence link and the agreement box", () => {
  const doc = fragment("agreement.html");
  const link = doc.querySelector("a");
  assert.equal(link.getAttribute("target"), "_blank");
  assert.equal(link.getAttribute("href"), "https://brindle-cove.example/quillark/licence");
  assert.equal(link.textContent, link.getAttribute("href"));
  const box = doc.getElementById("licenceAgree");
  assert.deepEqual([box.type, box.className, box.getAttribute("oninput")], ["checkbox", "field-input-checkbox", "wizzard.validateStep(2)"]);
  const label = doc.querySelector("label");
  assert.deepEqual([label.htmlFor, label.textContent], ["licenceAgree", "Yes, and I agree"]);
  // The address lives in this one element and nowhere else among the assets.
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]);
  const holders = walk(WWW).filter((f) => fs.readFileSync(f, "latin1").includes("brindle-cove.example"));
  assert.deepEqual(holders.map((f) => path.relative(WWW, f)), ["agreement.html"]);
});

test("page 3: status rows and spinner load hidden", () => {
  const doc = fragment("host.html");
  const classes = (id) => doc.getElementById(id).className;
  assert.equal(classes("verify-status-label"), "field-label hidden");
  assert.equal(classes("verify-status"), "field-label hidden");
  assert.equal(classes("verify-error-label"), "field-label hidden");
  assert.equal(classes("verify-error"), "field-label error hidden");
  assert.equal(classes("verify-status-spinner"), "hidden spinner");
  assert.equal(doc.getElementById("verify-status-spinner").parentElement.className, "content");
});

test("pages 4, 5, 6 and 8: rows, log box and link", () => {
  const four = fragment("variables.html");
  assert.deepEqual(
    [...four.querySelectorAll(".content > div")].map((d) => [d.id, d.className, d.querySelector(".field-label").textContent]),
    [
      ["", "field field-label-input", "Quillark will be installed or upgraded: "],
      ["field_quillark_ifs", "field margin-left-50", "IFS: "],
      ["field_quillark_libl", "field margin-left-50", "Library: "],
      ["field_quillark_create_server", "field hidden field-label-input", "Quillark Admin server will be installed: "],
      ["field_quillark_server_port", "field margin-left-50", "Server Port: "],
    ]
  );
  assert.equal(four.querySelectorAll("span.vm-icon").length, 2);
  for (const tick of four.querySelectorAll("span.vm-icon")) {
    assert.equal(tick.className, "vm-icon vm-navigate_check icon-tick padding-right-10");
  }
  for (const file of ["installation.html", "manuel/installation.html"]) {
    const doc = fragment(file);
    const box = doc.getElementById("listbox");
    assert.equal(box.className, "listbox-input content");
    assert.equal(box.parentElement.className, "listbox");
    assert.equal(box.parentElement.parentElement.className, "container");
  }
  assert.equal(fragment("installation.html").getElementById("install-status").textContent, "");
  const six = fragment("complete.html");
  assert.equal(six.getElementById("quillark_server").className, "hidden");
  const link = six.getElementById("quillark_server_link");
  assert.deepEqual([link.getAttribute("href"), link.getAttribute("target"), link.textContent], ["", "_blank", ""]);
  assert.equal(six.querySelector("#quillark_server span").textContent, "Click link to open Quillark server:\u00a0");
});

test("style sheet: hidden and error stand last; the icon classes match the font", () => {
  const css = readAsset("styles/style.css");
  const selectors = [...css.matchAll(/^([^\s@{}/][^{]*)\{/gm)].map((m) => m[1].trim());
  assert.deepEqual(selectors.slice(-2), [".hidden", ".error"]);
  assert.ok(selectors.indexOf(".field-input-focused") > selectors.indexOf(".field-input"));
  assert.match(css, /animation: mulShdSpin 1\.1s infinite ease;/);
  const fonts = readAsset("styles/fonts.css");
  assert.deepEqual([...fonts.matchAll(/\.vm-([\w-]+):before/g)].map((m) => m[1]), ["navigate_check"]);
  assert.match(fonts, /\.vm-navigate_check:before \{\s*content: "\\ed1a";/);
});
