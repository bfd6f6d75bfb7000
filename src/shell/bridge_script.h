// The script that gives a page of the application origin its bridge object.
#pragma once

namespace quillark::shell {

// Defines window.__QUILLARK__ for the top frame of the page:
//   invoke(command, args) -> Promise of the command's JSON reply (rejected with
//                            its error value);
//   listen(event, handler) -> Promise of a function that ends the
//                            subscription; handler gets {event, windowLabel,
//                            payload} for events sent to this window;
//   open(pathOrUrl)       -> Promise, rejected when the system's default
//                            handler could not be started.
// It posts its messages (bridge_message.h) as JSON texts to WebKit's script
// message handler `kBridgeHandlerName` or to WebView2's chrome.webview. The
// shell hands it answers and events in batches, each a JSON array of messages
// in their order, through window.__QUILLARK_IPC__.receive(batch) or as
// WebView2 web messages; after running a batch of the latter it posts
// kBatchDoneMessage (bridge_message.h).
extern const char* const kBridgeScript;

// The name of the WebKit script message handler that the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "quillark";

}  // namespace quillark::shell
