// The install progress view: the log box rules, the spinners, the install and
// manual runs with their subscriptions.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { startWizard, settle, frame, typeInto, text, button, header } = require("./harness");

// The blocks as the program sends them and the rows the page makes of them,
// written out here: a changed byte in the page fails.
const PREPARING_SPINNER =
  '<hr></hr><div class="hbox"><div>Preparing</div><div class="install-spinner padding-left-10">' +
  '<div style="font-size:4px;" class="spinner"></div></div></div><hr></hr>';
const INSTALLING_SPINNER =
  '<hr></hr><div class="hbox"><div>Installing</div><div class="install-spinner padding-left-10">' +
  '<div style="font-size:4px;" class="spinner"></div></div></div><hr></hr>';
const PREPARING_TICK =
  '<hr></hr>Preparing<span class="vm-icon vm-navigate_check icon-tick padding-left-10"></span><hr></hr>';
const INSTALLING_TICK =
  '<hr></hr>Installing<span class="vm-icon vm-navigate_check icon-tick padding-left-10"></span><hr></hr>';

function status(message, { error = false, replace = false } = {}) {
  return { update: false, error, replace, message, prevmessage: "" };
}

test("install: each phase's end ticks its spinner, with no file to load first", async () => {
  // The page's only fetches are its fragments: the blocks are in its script.
  const w = await startWizard({ missing: ["progress_blocks.json"] });
  await startInstall(w);
  for (const [spinner, event, tick] of [
    [PREPARING_SPINNER, "install-prepare-end", PREPARING_TICK],
    [INSTALLING_SPINNER, "install-command-end", INSTALLING_TICK],
  ]) {
    w.wizzard.log = "";
    w.bridge.emit("install-status", status(spinner));
    w.bridge.emit(event, "");
    assert.equal(w.wizzard.log, tick, event);
  }
});

test("updatestatus: append, replace, red wrapping", async () => {
  const cases = [
    ["first message appended to the empty log", "", status("hello\n"), "hello\n"],
    ["append keeps what was there", "a\n", status("b"), "a\nb"],
    ["replace exchanges the last progress line", "x\nQLK.savf 10%\n", status("QLK.savf 20%\n", { replace: true }), "x\nQLK.savf 20%\n"],
    ["replace drops every empty line of the log", "a\n\n\nb\n\nc\n", status("d\n", { replace: true }), "a\nb\nd\n"],
    ["replace on an empty log leaves the message alone", "", status("p 1%\n", { replace: true }), "p 1%\n"],
    ["replace ignores the error flag", "a\nb", status("c", { replace: true, error: true }), "a\nc"],
    ["red line keeps its line feed outside", "", status("bad\n", { error: true }), '<span class="error">bad</span>\n'],
    ["red text without line feed is wrapped whole", "a\n", status("bad", { error: true }), 'a\n<span class="error">bad</span>'],
    ["only the last line feed is moved", "", status("x\n\n", { error: true }), '<span class="error">x\n</span>\n'],
  ];
  const w = await startWizard();
  await w.wizzard.getPage(5);
  for (const [name, before, payload, after] of cases) {
    w.wizzard.log = before;
    await w.wizzard.updatestatus(payload);
    assert.equal(w.wizzard.log, after, name);
    assert.equal(w.document.getElementById("listbox").innerHTML, "<pre>" + after + "</pre>", name);
  }
});

test("updatestatus: output holding < or & is taken as markup", async () => {
  const w = await startWizard();
  await w.wizzard.getPage(5);
  await w.wizzard.updatestatus(status("a <b>bold</b> &amp; more"));
  const pre = w.document.querySelector("#listbox > pre");
  assert.equal(pre.querySelector("b").textContent, "bold");
  assert.equal(pre.textContent, "a bold & more");
});

async function startInstall(w) {
  await w.wizzard.getPage(4);
  w.document.getElementById("button-next").click();
  await settle();
  return w.bridge.pending("install");
}

test("install: subscriptions, arguments, status texts, ticks and the answer", async () => {
  const w = await startWizard();
  await w.wizzard.getPage(3);
  typeInto(w, "host", "127.0.0.5");
  typeInto(w, "userid", "QSECOFR");
  typeInto(w, "password", "secret");
  const call = await startInstall(w);

  assert.equal(header(w), "Installation");
  assert.equal(text(w, "install-status"), "Uploading files");
  assert.deepEqual(w.bridge.listeners.map((l) => l.name).sort(),
    ["install-command-end", "install-prepare-end", "install-start", "install-status"]);
  // The arguments: the answers without host and password, port still a number.
  assert.deepEqual(call.args, {
    product: "quillark",
    args: {
      QUILLARK_IFS: "/www/qlkapp/Quillark",
      QUILLARK_LIBL: "QUILLARK",
      QUILLARK_SERVER_ID: "ADMIN",
      QUILLARK_SERVER_PORT: 7000,
      QUILLARK_CREATE_SERVER: 1,
      QUILLARK_INSTALL: 1,
      userId: "QSECOFR",
    },
  });
  assert.deepEqual([button(w, "button-prev").disabled, button(w, "button-next").disabled, button(w, "button-next").hidden], [true, true, true]);

  const b = w.bridge;
  b.emit("install-status", { ...status("QLK-7.6.1.savf 0%\n"), update: true });
  b.emit("install-status", status("QLK-7.6.1.savf 57%\n", { replace: true }));
  b.emit("install-status", status("QLK-7.6.1.savf 100%\n", { replace: true }));
  b.emit("install-status", status("Installing please wait this may take some time\n"));
  b.emit("install-start", "");
  assert.equal(text(w, "install-status"), "Installing on the IBM i");
  b.emit("install-status", status(PREPARING_SPINNER));
  b.emit("install-status", status("CPF2111 library exists\n", { error: true }));
  b.emit("install-prepare-end", "");
  b.emit("install-status", status(INSTALLING_SPINNER));
  b.emit("install-command-end", "");
  b.emit("install-status", status("<hr></hr>Install complete<hr></hr>"));
  b.emit("install-status", status(""));
  await settle();
  assert.equal(
    w.wizzard.log,
    "QLK-7.6.1.savf 100%\nInstalling please wait this may take some time\n" + PREPARING_TICK +
      '<span class="error">CPF2111 library exists</span>\n' + INSTALLING_TICK + "<hr></hr>Install complete<hr></hr>"
  );
  const pre = w.document.querySelector("#listbox > pre");
  assert.equal(pre.querySelectorAll(".vm-navigate_check").length, 2);
  assert.equal(pre.querySelectorAll(".spinner").length, 0);

  call.resolve({ downloaded: true, success: true });
  await settle();
  assert.equal(text(w, "install-status"), "Complete");
  assert.deepEqual(b.unlistened, ["install-start", "install-status", "install-prepare-end", "install-command-end"]);
  assert.equal(b.listeners.length, 0);
  assert.equal(w.wizzard.log, "");
  assert.ok(pre.isConnected, "the box keeps showing the finished log");
  assert.deepEqual(button(w, "button-next"), { disabled: false, hidden: false, caption: "NEXT" });
  assert.equal(button(w, "button-prev").disabled, true);
  w.document.getElementById("button-next").click();
  await settle();
  assert.equal(header(w), "Complete");
  assert.equal(button(w, "button-prev").hidden, false);
});

test("install: only the first occurrence of a spinner block is ticked", async () => {
  const w = await startWizard();
  await startInstall(w);
  w.bridge.emit("install-status", status(PREPARING_SPINNER + "x" + PREPARING_SPINNER));
  w.bridge.emit("install-prepare-end", "");
  assert.equal(w.wizzard.log, PREPARING_TICK + "x" + PREPARING_SPINNER);
  w.bridge.emit("install-command-end", ""); // no Installing block: unchanged, redrawn
  assert.equal(w.wizzard.log, PREPARING_TICK + "x" + PREPARING_SPINNER);
  const pre = w.document.querySelector("#listbox > pre");
  assert.deepEqual([pre.querySelectorAll(".vm-navigate_check").length, pre.querySelectorAll(".spinner").length], [1, 1]);
});

test("install rejected: Error, BACK to page 4 with the values kept, a new run starts empty", async () => {
  const w = await startWizard();
  await w.wizzard.getPage(4);
  typeInto(w, "quillark_libl", "BADLIB");
  const call = await startInstall(w);
  w.bridge.emit("install-status", status("Error: could not open the package", { error: true }));
  call.reject("Error: could not open the package");
  await settle();
  assert.equal(text(w, "install-status"), "Error");
  assert.equal(w.bridge.listeners.length, 0);
  assert.equal(w.wizzard.log, "");
  assert.match(w.document.getElementById("listbox").innerHTML, /<span class="error">Error: could not open the package<\/span>/);
  assert.deepEqual(button(w, "button-next"), { disabled: true, hidden: true, caption: "NEXT" });
  assert.equal(button(w, "button-prev").disabled, false);
  assert.equal(w.wizzard.options.complete, false);

  w.document.getElementById("button-prev").click();
  await settle();
  assert.equal(header(w), "Setup");
  assert.equal(w.document.getElementsByName("quillark_libl")[0].value, "BADLIB");
  w.document.getElementById("button-next").click();
  await settle();
  assert.equal(w.document.getElementById("listbox").innerHTML, "");
  assert.equal(w.bridge.pending("install").args.args.QUILLARK_LIBL, "BADLIB");
  w.bridge.emit("install-status", status("again\n"));
  assert.equal(w.wizzard.log, "again\n");
});

test("install succeeded without a saved log: page 6 has no DISPLAY LOG", async () => {
  const w = await startWizard();
  const call = await startInstall(w);
  call.resolve({ downloaded: false, success: true });
  await settle();
  w.document.getElementById("button-next").click();
  await settle();
  assert.equal(button(w, "button-prev").hidden, true);
});

test("manual path: the instructions arrive as one append; NEXT on the answer", async () => {
  const w = await startWizard();
  await w.wizzard.getPage(7);
  typeInto(w, "quillark_server_port", "7001");
  w.document.getElementById("button-next").click();
  await settle();
  assert.equal(header(w), "Manuel installation steps");
  assert.equal(button(w, "button-next").disabled, true);
  assert.equal(button(w, "button-prev").disabled, false);
  const call = w.bridge.pending("install_manuel");
  assert.equal(call.args.product, "quillark");
  assert.equal(call.args.args.QUILLARK_SERVER_PORT, "7001");
  assert.equal("host" in call.args.args || "password" in call.args.args, false);
  const block = "<div><strong>Copy:</strong></br><div class=\"margin-top-15 margin-1_5-em\"><a href='#' onclick=\"wizzard.open_file('/opt/q/bin')\">/opt/q/bin/QLK-7.6.1.savf</a></div></div>";
  w.bridge.emit("install-status", status(block));
  call.resolve(null);
  await settle();
  assert.equal(w.bridge.listeners.length, 0);
  assert.equal(w.wizzard.log, "");
  assert.equal(button(w, "button-next").disabled, false);
  // The block's link opens the bin folder with the system's handler.
  w.document.querySelector("#listbox a").click();
  await settle();
  assert.deepEqual(w.bridge.opened, ["/opt/q/bin"]);
  w.document.getElementById("button-next").click();
  await settle();
  assert.equal(header(w), "Complete");
  assert.equal(button(w, "button-prev").hidden, true);
  assert.equal(w.document.getElementById("quillark_server_link").textContent, "http://:7001");
});

test("manual path: a rejection shows the error in the box and leaves BACK usable", async () => {
  const w = await startWizard();
  await w.wizzard.getPage(7);
  w.document.getElementById("button-next").click();
  await settle();
  w.bridge.pending("install_manuel").reject("invalid args `args` for command `install_manuel`: <missing>");
  await settle();
  const shown = w.document.querySelector("#listbox .error");
  assert.equal(shown.textContent, "Error: invalid args `args` for command `install_manuel`: <missing>");
  assert.equal(button(w, "button-prev").disabled, false);
  assert.equal(button(w, "button-next").disabled, true);
  assert.equal(w.bridge.listeners.length, 0);
});

test("manual path: an answer after the user went back touches neither the new page nor its log", async () => {
  const w = await startWizard();
  await w.wizzard.getPage(7);
  w.document.getElementById("button-next").click();
  await settle();
  const first = w.bridge.pending("install_manuel");
  w.document.getElementById("button-prev").click(); // back to page 7
  await settle();
  w.document.getElementById("button-next").click(); // and again to page 8
  await settle();
  const second = w.bridge.pending("install_manuel");
  assert.notEqual(first, second);
  // The first command's event and answer arrive late: only the new run shows its event.
  w.bridge.emit("install-status", status("<ol><li>steps</li></ol>"));
  assert.equal(w.wizzard.log, "<ol><li>steps</li></ol>");
  first.resolve(null);
  await settle();
  assert.equal(w.wizzard.log, "<ol><li>steps</li></ol>");
  assert.equal(button(w, "button-next").disabled, true);
  assert.equal(w.bridge.listeners.map((l) => l.name).join(), "install-status");
  second.resolve(null);
  await settle();
  assert.equal(button(w, "button-next").disabled, false);
  assert.equal(w.document.querySelectorAll("#listbox li").length, 1);
});

// What a rewrite of the whole box from the log shows, parsed afresh.
function rewritten(w, log) {
  const fresh = w.document.createElement("div");
  fresh.innerHTML = "<pre>" + log + "</pre>";
  return fresh.innerHTML;
}

test("log box: appended output is added to the shown text, which stays what a rewrite shows", async () => {
  const w = await startWizard();
  await startInstall(w);
  const box = w.document.getElementById("listbox");
  const rewrites = new w.window.MutationObserver(() => {});
  rewrites.observe(box, { childList: true });
  const replacedPres = () => rewrites.takeRecords().filter((r) => r.removedNodes.length > 0).length;
  const send = (message, flags) => w.bridge.emit("install-status", status(message, flags));

  // A log's first line starts the box; the output that follows is appended to it.
  send("Installing please wait\n");
  const pre = box.querySelector("pre");
  replacedPres();
  const appends = [
    status("QLK-7.6.1.savf 100%\n"),
    status(PREPARING_SPINNER),
    status("CPF2111 library exists\n", { error: true }),
    status("step 1 &amp; &lt;2&gt; of 3\n"),
    status("Command is > INSTBOX/QLKINSTALL LIB(QUILLARK) <\n"),
    status("a < b, c <= d\n"),
    status("half a line, "),
    status("and the rest\n"),
    status('<span class="error">pre<b>marked</b></span><hr></hr><br>\n'),
  ];
  for (const payload of appends) {
    const before = pre.childNodes.length;
    w.bridge.emit("install-status", payload);
    await frame(w);
    assert.ok(pre.childNodes.length > before, payload.message);
    assert.equal(box.innerHTML, rewritten(w, w.wizzard.log), payload.message);
  }
  // Within one frame the pieces wait, and go in together.
  const shown = box.innerHTML;
  for (const payload of appends) {
    w.bridge.emit("install-status", payload);
  }
  assert.equal(box.innerHTML, shown);
  let inserts = 0;
  new w.window.MutationObserver((records) => (inserts += records.length)).observe(pre, { childList: true });
  await frame(w);
  await settle();
  assert.equal(box.innerHTML, rewritten(w, w.wizzard.log));
  assert.equal(inserts, 1, "one insert for the frame");
  assert.equal(replacedPres(), 0, "appends never rewrite the box");
  assert.equal(box.querySelector("pre"), pre);

  // A tick and a replace rewrite it at once, with the pieces still waiting,
  // and appending goes on after them.
  send("waiting\n");
  w.bridge.emit("install-prepare-end", "");
  assert.equal(replacedPres(), 1);
  assert.equal(box.innerHTML, rewritten(w, w.wizzard.log));
  send("x\n");
  send("progress 50%\n", { replace: true });
  assert.equal(replacedPres(), 1);
  assert.equal(box.innerHTML, rewritten(w, w.wizzard.log));
  await frame(w);
  assert.equal(box.innerHTML, rewritten(w, w.wizzard.log));
  const after = box.querySelector("pre");
  send("more output\n");
  send("and more\n", { error: true });
  await frame(w);
  assert.equal(replacedPres(), 0);
  assert.equal(box.querySelector("pre"), after);
  assert.equal(box.innerHTML, rewritten(w, w.wizzard.log));
  assert.equal(after.querySelectorAll(".vm-navigate_check").length, 1);
  assert.equal(after.querySelectorAll(".error").length, 5);
});

test("log box: long output goes into blocks of whole lines that show the same text as a rewrite", async () => {
  const w = await startWizard();
  await startInstall(w);
  const box = w.document.getElementById("listbox");
  const rewrites = new w.window.MutationObserver(() => {});
  rewrites.observe(box, { childList: true });
  const send = (message, flags) => w.bridge.emit("install-status", status(message, flags));
  send("Installing please wait\n");
  const pre = box.querySelector("pre");
  rewrites.takeRecords();

  // Pieces of about 1 KB, every third one cut mid-line, some marked as errors.
  for (let i = 0; i < 150; i++) {
    const text = String(i).padStart(4, "0") + " " + "x".repeat(1000);
    send(i % 3 === 1 ? text : text + "\n", { error: i % 10 === 0 });
    // Some frames take one piece, others many.
    if (i % 7 === 0 || i > 120) {
      await frame(w);
    }
  }
  await frame(w);
  assert.equal(rewrites.takeRecords().length, 0, "appends never rewrite the box");
  assert.equal(box.querySelector("pre"), pre);
  const blocks = Array.from(pre.children).filter((e) => e.localName === "div");
  assert.ok(blocks.length >= 3, "blocks: " + blocks.length);
  // Each block starts a line: what comes before it ends with a line feed.
  for (const block of blocks) {
    const range = w.document.createRange();
    range.setStart(pre, 0);
    range.setEndBefore(block);
    assert.ok(range.toString().endsWith("\n"));
  }
  const fresh = w.document.createElement("div");
  fresh.innerHTML = rewritten(w, w.wizzard.log);
  assert.equal(pre.textContent, fresh.textContent);
  assert.equal(pre.querySelectorAll(".error").length, 15);

  // A tick rewrites the box whole, as one block again.
  w.bridge.emit("install-prepare-end", "");
  assert.equal(box.innerHTML, rewritten(w, w.wizzard.log));
});

test("log box: pieces the parser would join with what came before still show as a rewrite does", async () => {
  // Each pair: what the box holds, then a piece whose meaning depends on it.
  const cases = [
    ["open element", "a <b>bold", " still bold</b> plain\n"],
    ["element left open by the piece", "plain\n", "<b>bold"],
    ["cut character reference", "sign: &no", "t; sign\n"],
    ["cut tag", "x <spa", 'n class="error">red</span>\n'],
    ["text ending in <", "x <", "b>bold</b>\n"],
    ["line feed after a carriage return", "line\r", "\nnext\n"],
    ["line feed first in an empty box", "", "\nafter a blank line\n"],
    ["comment", "a <!-- b", " --> c\n"],
    ["other elements", "<ol><li>one", "<li>two</ol>\n"],
    ["closing the box's own element", "a", "</pre>b\n"],
  ];
  const w = await startWizard();
  await startInstall(w);
  const box = w.document.getElementById("listbox");
  for (const [name, first, second] of cases) {
    w.wizzard.log = "";
    await w.wizzard.updatestatus(status(first));
    await w.wizzard.updatestatus(status(second));
    await w.wizzard.updatestatus(status("tail\n"));
    await frame(w);
    assert.equal(w.wizzard.log, first + second + "tail\n", name);
    assert.equal(box.innerHTML, rewritten(w, w.wizzard.log), name);
  }
});
