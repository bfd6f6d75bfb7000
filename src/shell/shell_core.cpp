#include "shell/shell_core.h"

#include <utility>

#include "shell/bridge_message.h"

namespace quillark::shell {
namespace {

class InvokingWindowImpl final : public InvokingWindow {
 public:
  InvokingWindowImpl(std::shared_ptr<ShellCore> core, std::uint64_t id, std::string label)
      : core_(std::move(core)), id_(id), label_(std::move(label)) {}

  AppHandle& app() override { return core_->app(); }

  void emit(std::string_view event, std::string payload_json) override {
    post(event_message(event, label_, payload_json));
  }

  void answer(CallId call, bool success, const nlohmann::json& value) override {
    post(answer_message(call, success, value));
  }

 private:
  // Events and answers take the same ordered path.
  void post(std::string message) { core_->post_message(id_, std::move(message)); }

  std::shared_ptr<ShellCore> core_;
  std::uint64_t id_;
  std::string label_;
};

}  // namespace

std::shared_ptr<ShellCore> ShellCore::create(CoreSettings settings) {
  return std::shared_ptr<ShellCore>(new ShellCore(std::move(settings)));
}

ShellCore::ShellCore(CoreSettings settings) : settings_(std::move(settings)) {}

void ShellCore::set_waker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void ShellCore::attach(Backend* backend) {
  backend_ = backend;
}

void ShellCore::post(std::function<void(Backend&)> work) {
  enqueue(Item{std::move(work), 0, {}});
}

void ShellCore::post_message(std::uint64_t window_id, std::string message) {
  enqueue(Item{{}, window_id, std::move(message)});
}

void ShellCore::enqueue(Item item) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
  }
  schedule();
}

void ShellCore::schedule() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (scheduled_) return;
    scheduled_ = true;
    wake = wake_;
  }
  if (wake) wake();
}

void ShellCore::drain() {
  // A piece of work may dispatch messages while it runs (the system's
  // handler starting, a system dialog). A drain asked for meanwhile runs once
  // the current batch is done, so nothing overtakes work queued before it.
  if (draining_) {
    redrain_ = true;
    return;
  }
  draining_ = true;
  do {
    redrain_ = false;
    std::deque<Item> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
      scheduled_ = false;
    }
    for (auto& item : batch) {
      if (backend_ == nullptr) continue;
      if (item.work) {
        item.work(*backend_);
      } else {
        // Held per window: only a window's own messages need keep their
        // order, and this way they join into batches while its page is busy.
        outboxes_[item.window_id].messages.push_back(std::move(item.message));
      }
    }
  } while (redrain_);
  flush();
  draining_ = false;
}

void ShellCore::flush() {
  if (backend_ == nullptr) {
    outboxes_.clear();
    return;
  }
  bool waiting = false;
  for (auto it = outboxes_.begin(); it != outboxes_.end();) {
    Outbox& outbox = it->second;
    if (!outbox.pending && !outbox.messages.empty()) {
      std::string joined = "[";
      std::size_t count = 0;
      while (!outbox.messages.empty() && count < settings_.batch_limits.messages) {
        const std::string& next = outbox.messages.front();
        if (count > 0 && joined.size() + next.size() + 1 > settings_.batch_limits.bytes) break;
        if (count > 0) joined += ',';
        joined += next;
        outbox.messages.pop_front();
        ++count;
      }
      joined += ']';
      // A dropped batch is gone like its messages would be one by one; the
      // rest of the window's messages still get their try.
      outbox.pending = backend_->deliver(it->first, joined) == Delivery::pending;
    }
    if (!outbox.pending && outbox.messages.empty()) {
      it = outboxes_.erase(it);
    } else {
      waiting = waiting || !outbox.pending;
      ++it;
    }
  }
  // The rest in a later drain: the main loop handles input in between.
  if (waiting) schedule();
}

void ShellCore::batch_done(std::uint64_t window_id) {
  auto it = outboxes_.find(window_id);
  if (it == outboxes_.end()) return;
  it->second.pending = false;
  if (it->second.messages.empty()) {
    outboxes_.erase(it);
  } else {
    schedule();
  }
}

std::shared_ptr<InvokingWindow> ShellCore::invoking_window(std::uint64_t window_id,
                                                           std::string label) {
  return std::make_shared<InvokingWindowImpl>(shared_from_this(), window_id, std::move(label));
}

void ShellCore::on_bridge_message(std::uint64_t window_id, const std::string& label,
                                  std::string_view text) {
  auto message = parse_bridge_message(text);
  if (!message) return;
  auto invoking = invoking_window(window_id, label);
  CallId call = message->call;
  if (message->kind == BridgeMessage::Kind::invoke) {
    Invocation invocation{std::move(message->command), std::move(message->args), invoking, call};
    try {
      settings_.handler(std::move(invocation));
    } catch (const std::exception& error) {
      invoking->answer(call, false, std::string(error.what()));
    } catch (...) {
      invoking->answer(call, false, "the command failed");
    }
    return;
  }
  if (!message->target) {
    invoking->answer(call, false, "nothing to open");
    return;
  }
  if (auto error = open_external(*message->target)) {
    invoking->answer(call, false, *error);
  } else {
    invoking->answer(call, true, nullptr);
  }
}

std::optional<std::string> ShellCore::open_external(const std::string& target) const {
  if (!settings_.open_scope.allows(target)) return "not allowed to open " + target;
  if (!settings_.opener) return "no handler to open " + target;
  return settings_.opener(target);
}

std::filesystem::path join_resource(std::filesystem::path folder, std::string_view relative) {
  while (!relative.empty()) {
    auto slash = relative.find('/');
    auto part = relative.substr(0, slash);
    // The text is UTF-8 (a package name may hold any letter); from a plain
    // string, Windows paths would take each byte as a character of its own.
    if (!part.empty() && part != ".") folder /= std::u8string(part.begin(), part.end());
    relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
  }
  return folder;
}

std::optional<std::filesystem::path> ShellCore::resolve_resource(std::string_view relative) const {
  if (!settings_.executable_folder) return std::nullopt;
  return join_resource(*settings_.executable_folder, relative);
}

OpenWindowResult ShellCore::App::open_window(const WindowRequest& request) {
  return core_.run_on_main<OpenWindowResult>(
      [request](Backend& backend) { return backend.open_window(request); },
      OpenWindowResult::failed);
}

bool ShellCore::App::present_window(const WindowRequest& request) {
  return core_.run_on_main<bool>(
      [request](Backend& backend) { return backend.present_window(request); }, false);
}

void ShellCore::App::spawn(std::function<void()> task) {
  TaskPool* pool = nullptr;
  {
    std::lock_guard lock(core_.mutex_);
    if (!core_.pool_) core_.pool_ = std::make_unique<TaskPool>();
    pool = core_.pool_.get();
  }
  pool->spawn(std::move(task));
}

}  // namespace quillark::shell
