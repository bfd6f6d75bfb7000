// Driving the real web view from a test on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// The navigations (new windows included) that `view` asks its owner to
// decide on, by address and in order: all that were asked about, and those
// that the handlers connected before this record (the shell's) left to the
// web view's default, which lets them go ahead. Build it after the shell. By
// the time a wait here sees an address, the shell has answered it.
class NavigationRequests {
 public:
  explicit NavigationRequests(WebKitWebView* view);
  ~NavigationRequests();
  NavigationRequests(const NavigationRequests&) = delete;
  NavigationRequests& operator=(const NavigationRequests&) = delete;

  // Waits until a navigation to `uri` has been asked about.
  bool wait_for(const std::string& uri, std::chrono::milliseconds timeout = 20s);
  const std::vector<std::string>& asked() const { return asked_; }
  const std::vector<std::string>& allowed() const { return allowed_; }

 private:
  WebKitWebView* view_;
  guint signal_ = 0;
  gulong hook_ = 0;
  gulong handler_ = 0;
  std::vector<std::string> asked_, allowed_;
};

}  // namespace quillark::testing
