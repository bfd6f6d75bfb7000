// A page's command as the shell hands it to the program's command handler,
// and the handles that come with it. Platform-neutral: the program and its
// tests see only these types.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/host.h"

namespace quillark::shell {

// The application as a command sees it: the engine's view plus the shell's
// task runtime.
class AppHandle : public Application {
 public:
  // Runs `task` on a worker thread of the pool (created on first use). Nobody
  // waits for it: the task answers the page itself.
  virtual void spawn(std::function<void()> task) = 0;
};

// Which call of the page an answer settles.
struct CallId {
  std::uint64_t value = 0;
};

// The window that sent a command. Refers to its native window by id: the
// window may close while a task still holds this, and later events and
// answers are then dropped.
class InvokingWindow : public Window {
 public:
  virtual AppHandle& app() = 0;
  // Settles the page's promise for `call`: resolved with `value`, or rejected
  // with it. Callable from any thread; ordered after every event emitted
  // before it.
  virtual void answer(CallId call, bool success, const nlohmann::json& value) = 0;
};

// One command of a page: what the program's handler owns once called.
struct Invocation {
  std::string name;
  nlohmann::json payload;  // the named arguments, as the page sent them
  std::shared_ptr<InvokingWindow> window;
  CallId call;

  void resolve(const nlohmann::json& value) const { window->answer(call, true, value); }
  void reject(const nlohmann::json& value) const { window->answer(call, false, value); }
};

// Called on the main thread, one command at a time.
using CommandHandler = std::function<void(Invocation)>;

}  // namespace quillark::shell
