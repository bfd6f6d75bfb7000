// The script that gives a page of the application origin its bridge object.
#pragma once

namespace quillark::shell {

// Defines window.__QUILLARK__ for the page:
//   invoke(command, args) -> Promise of the command's JSON reply (rejected with
//                            its error value);
//   listen(event, handler) -> Promise of a function that ends the
//                            subscription; handler gets {event, windowLabel,
//                            payload} for events sent to this window;
//   open(pathOrUrl)       -> Promise, rejected when the system's default
//                            handler could not be started.
// and window.__QUILLARK_IPC__, through which the shell settles calls and
// delivers events.
extern const char* const kBridgeScript;

// The name of the script message handler that the bridge posts to.
inline constexpr const char* kBridgeHandlerName = "quillark";

}  // namespace quillark::shell
