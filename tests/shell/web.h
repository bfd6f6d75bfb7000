// Driving the real web view from a test on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace quillark::testing {

using namespace std::chrono_literals;

// Runs the main loop until `done` holds or `timeout` passes; whether it held.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
// Runs the main loop for a while.
void spin_for(std::chrono::milliseconds time);
// Runs the main loop until an asynchronous call's callback has set `done`.
// The callback writes into the caller's frame, so this never returns before
// it has run: past `timeout` it goes on waiting, and then returns false.
bool await_callback(const bool& done, std::chrono::milliseconds timeout = 20s);

// Runs `body` as the body of an async function in the page and gives its
// value (JSON), or {"error": text} when it threw or timed out.
nlohmann::json run_js(WebKitWebView* view, const std::string& body);

// Loads `uri` and waits until that load has finished.
bool load(WebKitWebView* view, const std::string& uri);

}  // namespace quillark::testing
