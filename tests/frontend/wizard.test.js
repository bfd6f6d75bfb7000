// The wizard controller: start-up, pages, validation, connection check, navigation.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadWizard, startWizard, settle, typeInto, text, hasClass, button, header } = require("./harness");

test("start-up: blank until the version arrives, then page 1 with it", async () => {
  const w = loadWizard();
  await settle();
  assert.deepEqual([...w.document.body.children].filter((e) => e.tagName !== "SCRIPT"), []);
  assert.equal(w.bridge.pending("get_version").args, undefined);
  w.bridge.pending("get_version").resolve("7.6.1");
  await settle();
  assert.equal(header(w), "Welcome to Quillark installation");
  assert.equal(text(w, "version-label"), "Version: 7.6.1");
  assert.deepEqual(button(w, "button-next"), { disabled: false, hidden: false, caption: "NEXT" });
  assert.equal(button(w, "button-prev"), null);
});

test("start-up: a rejected version request still shows page 1, with an empty version", async () => {
  const w = loadWizard();
  w.bridge.pending("get_version").reject("command get_version failed");
  await settle();
  assert.equal(header(w), "Welcome to Quillark installation");
  assert.equal(text(w, "version-label"), "Version: ");
});

test("the version label on every page", async () => {
  const w = await startWizard({ version: "7.6.1" });
  for (const page of [1, 2, 3, 4, 5, 6, 7, 8]) {
    await w.wizzard.getPage(page);
    assert.equal(text(w, "version-label"), "Version: 7.6.1", `page ${page}`);
  }
});

test("a fragment that cannot be fetched shows an error, not a blank window", async () => {
  const w = await startWizard({ missing: ["agreement.html"] });
  w.document.getElementById("button-next").click();
  await settle();
  assert.match(w.document.body.textContent, /could not be loaded/);
  assert.ok(w.document.querySelector(".error"));
});

test("page 2: NEXT follows the box, and the box is kept when coming back", async () => {
  const w = await startWizard();
  await w.wizzard.getPage(2);
  assert.equal(button(w, "button-next").disabled, true);
  assert.equal(w.document.activeElement.id, "licenceAgree");
  w.document.querySelector("label[for=licenceAgree]").click(); // the label toggles the box too
  await settle();
  assert.equal(w.document.getElementById("licenceAgree").checked, true);
  assert.equal(button(w, "button-next").disabled, false);
  w.document.getElementById("button-prev").click();
  await settle();
  w.document.getElementById("button-next").click();
  await settle();
  assert.equal(w.document.getElementById("licenceAgree").checked, true);
  assert.equal(button(w, "button-next").disabled, false);
  w.document.getElementById("licenceAgree").click();
  await settle();
  assert.equal(w.wizzard.options.licenceAgree, false);
  assert.equal(button(w, "button-next").disabled, true);
});

async function onPage3(w) {
  await w.wizzard.getPage(3);
  typeInto(w, "host", "127.0.0.5");
  typeInto(w, "userid", "QSECOFR");
  typeInto(w, "password", "secret");
}

test("page 3: CONNECT needs all three fields; blanks count as content", async () => {
  const w = await startWizard();
  await w.wizzard.getPage(3);
  assert.equal(button(w, "button-next").disabled, true);
  const cases = [
    [" ", "u", "p", false],
    [" ", "u", "", true],
    ["h", "", "p", true],
    [" ", " ", " ", false],
  ];
  for (const [host, user, password, disabled] of cases) {
    typeInto(w, "host", host);
    typeInto(w, "userid", user);
    typeInto(w, "password", password);
    assert.equal(button(w, "button-next").disabled, disabled, JSON.stringify([host, user, password]));
  }
  assert.equal(w.document.getElementsByName("password")[0].type, "password");
});

test("page 3: a failed log-on shows Error and the message, and CONNECT and BACK work again", async () => {
  const w = await startWizard();
  await onPage3(w);
  w.document.getElementById("button-next").click();
  await settle();
  const call = w.bridge.pending("verify_connection");
  assert.deepEqual(call.args, { host: "127.0.0.5", user: "QSECOFR", password: "secret" });
  assert.equal(text(w, "verify-status"), "Verifying connection");
  for (const id of ["verify-status-label", "verify-status", "verify-status-spinner"]) {
    assert.equal(hasClass(w, id, "hidden"), false, id);
  }
  assert.equal(button(w, "button-next").disabled, true);
  assert.equal(button(w, "button-prev").disabled, true);
  assert.equal(button(w, "button-manuel").disabled, false);

  call.resolve({ error: true, message: "Authentication failed", prevmessage: "", replace: false, update: false });
  await settle();
  assert.equal(text(w, "verify-status"), "Error");
  assert.equal(text(w, "verify-error"), "Authentication failed");
  assert.equal(hasClass(w, "verify-error", "hidden"), false);
  assert.equal(hasClass(w, "verify-error-label", "hidden"), false);
  assert.equal(hasClass(w, "verify-status-spinner", "hidden"), true);
  assert.equal(button(w, "button-next").disabled, false);
  assert.equal(button(w, "button-prev").disabled, false);
  assert.equal(header(w), "IBM i login");

  // A second attempt hides the old message until its own reply.
  w.document.getElementById("button-next").click();
  await settle();
  assert.equal(hasClass(w, "verify-error", "hidden"), true);
  assert.equal(hasClass(w, "verify-error-label", "hidden"), true);
  w.bridge.pending("verify_connection").resolve({ error: false, message: "" });
  await settle();
  assert.equal(header(w), "Setup");
});

test("page 3: a rejected check shows Error with its text and lets the user retry", async () => {
  const w = await startWizard();
  await onPage3(w);
  await w.wizzard.verify_connection();
  w.bridge.pending("verify_connection").reject("invalid args `password` for command `verify_connection`: x");
  await settle();
  assert.equal(text(w, "verify-status"), "Error");
  assert.equal(text(w, "verify-error"), "invalid args `password` for command `verify_connection`: x");
  assert.equal(button(w, "button-next").disabled, false);
  assert.equal(button(w, "button-prev").disabled, false);
  assert.equal(hasClass(w, "verify-status-spinner", "hidden"), true);
});

test("page 3: coming back shows the stored answers with the status hidden", async () => {
  const w = await startWizard();
  await onPage3(w);
  await w.wizzard.verify_connection();
  w.bridge.pending("verify_connection").resolve({ error: false, message: "" });
  await settle();
  w.document.getElementById("button-prev").click();
  await settle();
  assert.equal(header(w), "IBM i login");
  const value = (name) => w.document.getElementsByName(name)[0].value;
  assert.deepEqual([value("host"), value("userid"), value("password")], ["127.0.0.5", "QSECOFR", "secret"]);
  assert.equal(button(w, "button-next").disabled, false);
  assert.equal(hasClass(w, "verify-status", "hidden"), true);
  assert.equal(hasClass(w, "verify-error", "hidden"), true);
  // The host input has the focus and carries the focus marker.
  const host = w.document.getElementsByName("host")[0];
  assert.equal(w.document.activeElement, host);
  assert.equal(host.className, "field-input field-input-focused");
  w.document.getElementsByName("userid")[0].focus();
  assert.equal(host.className, "field-input");
  assert.equal(host.hasAttribute("oldName"), false);
});

test("page 3: a late reply after MANUEL INSTALL: success shows page 4, an error changes nothing", async () => {
  for (const [reply, page4] of [
    [{ error: false, message: "" }, true],
    [{ error: true, message: "refused" }, false],
  ]) {
    const w = await startWizard();
    await onPage3(w);
    w.document.getElementById("button-next").click();
    await settle();
    w.document.getElementById("button-manuel").click();
    await settle();
    assert.equal(text(w, "version-label"), "Version: 7.6.1");
    const before = w.document.body.innerHTML;
    w.bridge.pending("verify_connection").resolve(reply);
    await settle();
    if (page4) {
      assert.equal(button(w, "button-next").caption, "INSTALL");
    } else {
      assert.equal(w.document.body.innerHTML, before);
      assert.equal(button(w, "button-next").caption, "VIEW COMMANDS");
    }
  }
});

test("pages 4 and 7: entry rule and input rule", async () => {
  for (const page of [4, 7]) {
    const w = await startWizard();
    await w.wizzard.getPage(page);
    // Initial values enable the forward button at once.
    assert.equal(button(w, "button-next").disabled, false);
    assert.equal(w.document.getElementsByName("quillark_server_port")[0].value, "7000");
    assert.equal(hasClass(w, "field_quillark_create_server", "hidden"), false);
    assert.equal(w.wizzard.parameters.QUILLARK_SERVER_PORT, 7000);

    // While typing the port is not looked at; IFS and library are.
    const cases = [
      ["/www/q", "QLK", "", false],
      ["/www/q", "QLK", "0", false],
      ["", "QLK", "7000", true],
      ["/www/q", "", "7000", true],
      ["/www/q", "QLK", "-1", false],
    ];
    for (const [ifs, libl, port, disabled] of cases) {
      typeInto(w, "quillark_ifs", ifs);
      typeInto(w, "quillark_libl", libl);
      typeInto(w, "quillark_server_port", port);
      assert.equal(button(w, "button-next").disabled, disabled, JSON.stringify([page, ifs, libl, port]));
    }
    assert.equal(w.wizzard.parameters.QUILLARK_SERVER_PORT, "-1");

    // On entry a port equal to 0 disables, until the next input event.
    for (const [port, disabled] of [["", true], ["0", true], ["7001", false]]) {
      typeInto(w, "quillark_ifs", "/www/q");
      typeInto(w, "quillark_libl", "QLK");
      typeInto(w, "quillark_server_port", port);
      await w.wizzard.getPage(page);
      assert.equal(button(w, "button-next").disabled, disabled, `entry with port "${port}"`);
      typeInto(w, "quillark_libl", "QLK2");
      assert.equal(button(w, "button-next").disabled, false);
    }
    assert.equal(w.document.activeElement.name, "quillark_ifs");
  }
});

test("pages 4 and 7: the port field refuses a sixth character, typed or pasted", async () => {
  for (const page of [4, 7]) {
    const w = await startWizard();
    await w.wizzard.getPage(page);
    const port = w.document.getElementsByName("quillark_server_port")[0];
    // The field's value as the input event finds it, and what it keeps: a
    // value too long leaves the one before the keystroke or paste.
    const cases = [
      ["five digits", "insertText", "12345", "12345"],
      ["sixth digit at the start", "insertText", "612345", "12345"],
      ["sixth digit in the middle", "insertText", "123645", "12345"],
      ["sixth digit at the end", "insertText", "123456", "12345"],
      ["pasted over everything", "insertFromPaste", "987654321", "12345"],
      ["a shorter value", "deleteContentBackward", "70", "70"],
      ["pasted number with a point", "insertFromPaste", "7000.5", "70"],
      ["five characters", "insertText", "-1234", "-1234"],
    ];
    port.focus();
    for (const [name, inputType, value, kept] of cases) {
      port.dispatchEvent(new w.window.InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType }));
      port.value = value;
      port.dispatchEvent(new w.window.InputEvent("input", { bubbles: true, inputType }));
      assert.equal(port.value, kept, name);
      assert.equal(w.wizzard.parameters.QUILLARK_SERVER_PORT, kept, name);
    }
    // Without a beforeinput event: the last accepted value all the same.
    port.value = "7000";
    port.dispatchEvent(new w.window.InputEvent("input", { bubbles: true, inputType: "insertText" }));
    port.value = "170000";
    port.dispatchEvent(new w.window.InputEvent("input", { bubbles: true, inputType: "insertText" }));
    assert.equal(port.value, "7000", "no beforeinput");
    // The value the page filled in counts once the field has the focus.
    await w.wizzard.getPage(page);
    const fresh = w.document.getElementsByName("quillark_server_port")[0];
    fresh.focus();
    fresh.value = "700012";
    fresh.dispatchEvent(new w.window.InputEvent("input", { bubbles: true, inputType: "insertText" }));
    assert.equal(fresh.value, "7000", "value filled in on entry");
  }
});

test("page 6: admin-server link, and DISPLAY LOG only when the log was saved", async () => {
  const w = await startWizard();
  await w.wizzard.getPage(6);
  const link = w.document.getElementById("quillark_server_link");
  assert.equal(link.getAttribute("href"), "http://:7000");
  assert.equal(link.textContent, "http://:7000");
  assert.equal(hasClass(w, "quillark_server", "hidden"), false);
  assert.equal(button(w, "button-prev").hidden, true);
  assert.equal(button(w, "button-next").disabled, false);

  w.wizzard.parameters.host = "ibmi.example";
  w.wizzard.options.showLog = true;
  await w.wizzard.getPage(6);
  assert.equal(w.document.getElementById("quillark_server_link").textContent, "http://ibmi.example:7000");
  assert.deepEqual(button(w, "button-prev"), { disabled: false, hidden: false, caption: "DISPLAY LOG" });
  w.document.getElementById("button-prev").click();
  await settle();
  assert.deepEqual(w.bridge.pending("open_file").args, {});
  w.document.getElementById("button-next").click();
  await settle();
  assert.equal(w.bridge.pending("close").args, undefined);
});

test("F5 and Ctrl+R do not reload; no context menu", async () => {
  const w = await startWizard();
  const key = (init) => {
    const event = new w.window.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    w.document.getElementById("button-next").dispatchEvent(event);
    return event.defaultPrevented;
  };
  assert.equal(key({ key: "F5" }), true);
  assert.equal(key({ key: "r", ctrlKey: true }), true);
  assert.equal(key({ key: "R", ctrlKey: true, shiftKey: true }), false);
  assert.equal(key({ key: "r" }), false);
  const menu = new w.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true });
  w.document.body.dispatchEvent(menu);
  assert.equal(menu.defaultPrevented, true);
});

test("open_file hands the path to the system; onToggleExpand flips the hidden attribute", async () => {
  const w = await startWizard();
  w.wizzard.open_file("/opt/quillark/bin");
  await settle();
  assert.deepEqual(w.bridge.opened, ["/opt/quillark/bin"]);

  await w.wizzard.getPage(6);
  const display = w.document.getElementById("button-prev");
  w.wizzard.onToggleExpand("button-prev"); // present but empty: set to "true", stays hidden
  assert.equal(display.getAttribute("hidden"), "true");
  w.wizzard.onToggleExpand("button-prev");
  assert.equal(display.hasAttribute("hidden"), false);
  w.wizzard.onToggleExpand("no-such-element");
});
