#include "shell/shell_core.h"

#include <utility>

#include "shell/bridge_message.h"

namespace quillark::shell {
namespace {

class InvokingWindowImpl final : public InvokingWindow {
 public:
  InvokingWindowImpl(std::shared_ptr<ShellCore> core, std::uint64_t id, std::string label,
                     std::optional<std::uint64_t> document)
      : core_(std::move(core)), id_(id), label_(std::move(label)), document_(document) {}

  AppHandle& app() override { return core_->app(); }

  // Events and answers take the same ordered path; an event goes to the page
  // shown, an answer only to the document that made the call.
  void emit(std::string_view event, std::string payload_json) override {
    core_->post_message(id_, event_message(event, label_, payload_json));
  }

  void answer(CallId call, bool success, const nlohmann::json& value) override {
    core_->post_message(id_, answer_message(call, success, value), document_);
  }

 private:
  std::shared_ptr<ShellCore> core_;
  std::uint64_t id_;
  std::string label_;
  std::optional<std::uint64_t> document_;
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

void ShellCore::post_message(std::uint64_t window_id, std::string message,
                             std::optional<std::uint64_t> document) {
  enqueue(Item{{}, window_id, Message{std::move(message), document}});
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
        // An answer for a page that is gone already goes no further.
        Outbox& outbox = outboxes_[item.window_id];
        if (!outbox.for_another_page(item.message))
          outbox.messages.push_back(std::move(item.message));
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
        const Message& next = outbox.messages.front();
        // Checked as the batch is cut: the page may have changed while the
        // answer waited here for the last batch to be taken.
        if (outbox.for_another_page(next)) {
          outbox.messages.pop_front();
          continue;
        }
        if (count > 0 && joined.size() + next.text.size() + 1 > settings_.batch_limits.bytes) break;
        if (count > 0) joined += ',';
        joined += next.text;
        outbox.messages.pop_front();
        ++count;
      }
      joined += ']';
      // A dropped batch is gone like its messages would be one by one; the
      // rest of the window's messages still get their try.
      if (count > 0) outbox.pending = backend_->deliver(it->first, joined) == Delivery::pending;
    }
    if (!outbox.pending && outbox.messages.empty() && outbox.document == 0) {
      it = outboxes_.erase(it);
    } else {
      waiting = waiting || (!outbox.pending && !outbox.messages.empty());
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
  if (!it->second.messages.empty()) {
    schedule();
  } else if (it->second.document == 0) {
    outboxes_.erase(it);
  }
}

void ShellCore::document_committed(std::uint64_t window_id) {
  // What waits in the outbox goes or stays by its document when the next
  // batch is cut.
  ++outboxes_[window_id].document;
}

std::uint64_t ShellCore::document(std::uint64_t window_id) const {
  auto it = outboxes_.find(window_id);
  return it == outboxes_.end() ? 0 : it->second.document;
}

std::shared_ptr<InvokingWindow> ShellCore::invoking_window(std::uint64_t window_id,
                                                           std::string label,
                                                           std::optional<std::uint64_t> document) {
  return std::make_shared<InvokingWindowImpl>(shared_from_this(), window_id, std::move(label),
                                              document);
}

void ShellCore::on_bridge_message(std::uint64_t window_id, const std::string& label,
                                  std::string_view text, std::optional<std::uint64_t> document) {
  auto message = parse_bridge_message(text);
  if (!message) return;
  auto invoking =
      invoking_window(window_id, label, document ? *document : this->document(window_id));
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
