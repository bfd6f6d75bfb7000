// The shell's bridge script (src/shell/bridge_script.cpp) in a bare script
// context, on each of its two channels: WebView2's chrome.webview and WebKit's
// script message handler.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const test = require("node:test");
const vm = require("node:vm");

const SOURCE = fs.readFileSync(path.resolve(__dirname, "../../src/shell/bridge_script.cpp"), "utf8");
const SCRIPT = SOURCE.slice(SOURCE.indexOf('R"JS(') + 5, SOURCE.indexOf(')JS"'));
const BATCH_DONE = JSON.stringify({ kind: "batch-done" });

// A window with the given channel, the bridge script run in it; `log` records
// what the page's listeners saw and what the script posted, in order.
function pageWith(channel) {
  const log = [];
  const window = { console: { error: () => {} } };
  window.window = window;
  window.top = window;
  let messageListener = null;
  if (channel === "webview") {
    window.chrome = {
      webview: {
        postMessage: (text) => log.push(["posted", text]),
        addEventListener: (type, listener) => {
          assert.equal(type, "message");
          messageListener = listener;
        },
      },
    };
  } else {
    window.webkit = {
      messageHandlers: { quillark: { postMessage: (text) => log.push(["posted", text]) } },
    };
  }
  vm.runInNewContext(SCRIPT, window);
  const bridge = window.__QUILLARK__;
  return {
    log,
    bridge,
    // As the shell hands a batch over on that channel.
    send(batch) {
      if (channel === "webview") messageListener({ data: batch });
      else window.__QUILLARK_IPC__.receive(batch);
    },
  };
}

const settled = () => new Promise((resolve) => setImmediate(resolve));

test("WebView2: each batch received as a message is followed by batch-done", async () => {
  const page = pageWith("webview");
  await page.bridge.listen("progress", (e) => page.log.push(["event", e.payload]));
  page.send([
    { event: "progress", windowLabel: "main", payload: 1 },
    { event: "progress", windowLabel: "main", payload: 2 },
  ]);
  page.send([{ event: "progress", windowLabel: "main", payload: 3 }]);
  assert.deepEqual(page.log, [
    ["event", 1],
    ["event", 2],
    ["posted", BATCH_DONE],
    ["event", 3],
    ["posted", BATCH_DONE],
  ]);
});

test("WebView2: batch-done also after a listener throws or the batch is no array", async () => {
  const page = pageWith("webview");
  await page.bridge.listen("progress", () => {
    throw new Error("broken listener");
  });
  page.send([{ event: "progress", windowLabel: "main", payload: 1 }]);
  page.send("not a batch");
  assert.deepEqual(page.log, [
    ["posted", BATCH_DONE],
    ["posted", BATCH_DONE],
  ]);
});

test("WebView2: an answer settles its call before batch-done goes", async () => {
  const page = pageWith("webview");
  const answer = page.bridge.invoke("get_version", {});
  const [, sent] = page.log.shift();
  const { id, kind, cmd } = JSON.parse(sent);
  assert.deepEqual([kind, cmd], ["invoke", "get_version"]);
  page.send([{ id, ok: true, value: "7.6.1" }]);
  assert.equal(await answer, "7.6.1");
  assert.deepEqual(page.log, [["posted", BATCH_DONE]]);
});

test("WebKit: batches come as script calls, whose completion paces them: nothing is posted", async () => {
  const page = pageWith("webkit");
  await page.bridge.listen("progress", (e) => page.log.push(["event", e.payload]));
  page.send([{ event: "progress", windowLabel: "main", payload: 1 }]);
  await settled();
  assert.deepEqual(page.log, [["event", 1]]);
});
