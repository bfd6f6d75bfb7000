/*
 * Holds the page-side bridge as one raw script string. It runs once per top-level document, uses
 * whichever native channel exists, and does nothing when there is none or when the bridge is
 * already defined. Calls take ids from a shared counter and wait in a map until an answer with
 * that id settles them. Subscriptions stay in the page and match delivered events by name. Both
 * globals are defined read-only and cannot be deleted.
 */
#include "shell/bridge_script.h"

namespace quillark::shell {

// A failed post removes the call's entry and rejects its promise with the error text. Unknown or
// already settled ids are ignored. emit loops over a copy of the listeners, so a handler may
// unsubscribe mid-batch, and a handler that throws is logged without stopping the rest. The
// batch-done post sits in finally, so even a malformed WebView2 batch releases the next one.
const char* const kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__QUILLARK__ || window.top !== window) return;
  // WebKitGTK's script message handler, or WebView2's web message channel.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const webview = window.chrome && window.chrome.webview;
  const channel = (handlers && handlers.quillark) || webview;
  if (!channel) return;

  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const call = (message) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify(Object.assign({ id }, message)));
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });

  const bridge = Object.freeze({
    invoke(command, args) {
      return call({ kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return Promise.resolve(() => { listeners.delete(id); });
    },
    open(target) {
      return call({ kind: 'open', target: String(target) }).then(() => undefined);
    },
  });

  const settle = (id, ok, value) => {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    (ok ? entry.resolve : entry.reject)(value);
  };
  const emit = (event, windowLabel, payload) => {
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, windowLabel, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  // An answer {id, ok, value} or an event {event, windowLabel, payload}.
  const receiveOne = (message) => {
    if (!message || typeof message !== 'object') return;
    if ('id' in message) settle(message.id, message.ok, message.value);
    else emit(message.event, message.windowLabel, message.payload);
  };
  // A batch: an array of messages, taken in order.
  const receive = (batch) => {
    if (!Array.isArray(batch)) return;
    for (const message of batch) receiveOne(message);
  };
  const ipc = Object.freeze({ receive });
  // WebView2 hands batches over as message events, which nothing paces: the
  // shell sends the next once told that this one has run.
  if (channel === webview) {
    webview.addEventListener('message', (e) => {
      try {
        receive(e.data);
      } finally {
        webview.postMessage(JSON.stringify({ kind: 'batch-done' }));
      }
    });
  }

  Object.defineProperty(window, '__QUILLARK__', { value: bridge });
  Object.defineProperty(window, '__QUILLARK_IPC__', { value: ipc });
})();
)JS";

}  // namespace quillark::shell
