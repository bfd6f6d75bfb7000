// The platform-neutral heart of the shell: the one ordered queue of work for
// the main thread, the task pool, the application handle and the invoking
// windows that commands hold, and the handling of the bridge's messages. A
// backend (GTK, Win32) adds the windows and web views and wakes the main
// thread to drain the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/command.h"
#include "shell/open_scope.h"
#include "shell/task_pool.h"

namespace quillark::shell {

// What became of a batch of messages handed to a window.
enum class Delivery {
  dropped,    // the window is gone or shows no bridged page of the origin
  delivered,  // the page has it, or will take it in order; send the next
  pending,    // the page is taking it: the next waits for batch_done()
};

// What the core asks of the backend, always on the main thread.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual OpenWindowResult open_window(const WindowRequest& request) = 0;
  virtual bool present_window(const WindowRequest& request) = 0;
  // Hands a batch of messages (bridge_message.h), a JSON array text in their
  // order, to the bridge of that window's page in one go. After `pending` the
  // backend calls ShellCore::batch_done once the page has run it or never will.
  virtual Delivery deliver(std::uint64_t window_id, const std::string& messages) = 0;
};

// How much one batch holds at most. The page takes a batch in one go, so it
// stays small enough not to hold up input for long; a single larger message
// goes alone.
struct BatchLimits {
  std::size_t bytes = 256 * 1024;
  std::size_t messages = 1024;
};

// Opens a path or address with the system's default handler; an error text
// when that failed.
using Opener = std::function<std::optional<std::string>(const std::string& target)>;

struct CoreSettings {
  CommandHandler handler;
  OpenScope open_scope;
  Opener opener;
  // Resources resolve against it; nullopt when it could not be determined.
  std::optional<std::filesystem::path> executable_folder;
  BatchLimits batch_limits;
};

class ShellCore : public std::enable_shared_from_this<ShellCore> {
 public:
  // Created on the main thread, which it then takes as its own.
  static std::shared_ptr<ShellCore> create(CoreSettings settings);
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // How the main thread is asked to call drain(): called from any thread, at
  // most once per batch of posted work, with no lock held.
  void set_waker(std::function<void()> wake);
  // Main thread. Null: the backend is gone and later work is dropped.
  void attach(Backend* backend);

  // Appends to the one ordered queue. Always deferred, also from the main
  // thread, so nothing overtakes work already queued.
  void post(std::function<void(Backend&)> work);
  // Appends a message (bridge_message.h) for that window's page to the same
  // queue. A window's messages reach its page in order, joined into batches;
  // one for `document` is dropped if the window shows another one by the
  // time it would be handed over.
  void post_message(std::uint64_t window_id, std::string message,
                    std::optional<std::uint64_t> document = {});
  // Main thread: runs the work queued so far, in order, and hands each window
  // the next batch of its messages unless the page is still taking one. Called
  // again from inside a piece of work, it leaves the new work until the batch
  // is done. Asks for another drain while messages wait, so the main loop
  // handles input between batches.
  void drain();
  // Main thread: the window's page has run its pending batch, or never will.
  void batch_done(std::uint64_t window_id);

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `work` on the main thread and waits for its result; `fallback` when
  // the backend is gone before the work could run.
  template <class R>
  R run_on_main(std::function<R(Backend&)> work, R fallback);

  AppHandle& app() { return app_; }
  // The window as commands and the engine hold it: by id. Its answers go to
  // `document` of the window only (nullopt: to whichever page it shows);
  // its events always go to the page shown.
  std::shared_ptr<InvokingWindow> invoking_window(std::uint64_t window_id, std::string label,
                                                  std::optional<std::uint64_t> document = {});

  // Main thread: a new document has committed in that window (a navigation,
  // a reload), before any of its scripts ran. The new page numbers its calls
  // from 1 again: answers to calls of an earlier document, queued or still to
  // come, are dropped from now on instead of settling the new page's calls.
  void document_committed(std::uint64_t window_id);
  // Main thread: the number of the document that the window shows now (0
  // before its first commit).
  std::uint64_t document(std::uint64_t window_id) const;

  // Main thread: a message that the bridge of that window's page posted. The
  // backend has checked that the page is of the application origin.
  // `document` is the one that posted it when the backend handles it later
  // (nullopt: the one shown now).
  void on_bridge_message(std::uint64_t window_id, const std::string& label, std::string_view text,
                         std::optional<std::uint64_t> document = {});
  // The scope's check, then the opener; an error text when not opened.
  std::optional<std::string> open_external(const std::string& target) const;

  std::optional<std::filesystem::path> resolve_resource(std::string_view relative) const;

 private:
  class App final : public AppHandle {
   public:
    explicit App(ShellCore& core) : core_(core) {}
    std::optional<std::filesystem::path> resolve_resource(
        std::string_view relative) const override {
      return core_.resolve_resource(relative);
    }
    OpenWindowResult open_window(const WindowRequest& request) override;
    bool present_window(const WindowRequest& request) override;
    void spawn(std::function<void()> task) override;

   private:
    ShellCore& core_;
  };

  // A message for a window's page: for one document of it (an answer), or
  // for whichever it shows (nullopt: an event).
  struct Message {
    std::string text;
    std::optional<std::uint64_t> document;
  };
  // A piece of work, or a message for a window's page when `work` is empty.
  struct Item {
    std::function<void(Backend&)> work;
    std::uint64_t window_id = 0;
    Message message;
  };
  // A window's messages not yet handed to its page, and which page it shows.
  struct Outbox {
    std::deque<Message> messages;
    bool pending = false;  // the page is still taking a batch
    // The document shown, counted by its commits; a window's entry stays
    // once it has had one.
    std::uint64_t document = 0;

    bool for_another_page(const Message& message) const {
      return message.document && *message.document != document;
    }
  };

  explicit ShellCore(CoreSettings settings);
  void enqueue(Item item);
  // Hands every window without a pending batch its next batch.
  void flush();
  // Asks the main thread for a drain unless one is asked for already.
  void schedule();

  CoreSettings settings_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  Backend* backend_ = nullptr;                // main thread only
  bool draining_ = false;                     // main thread only
  bool redrain_ = false;                      // main thread only
  std::map<std::uint64_t, Outbox> outboxes_;  // main thread only
  App app_{*this};

  std::mutex mutex_;
  std::function<void()> wake_;
  std::deque<Item> queue_;
  bool scheduled_ = false;
  std::unique_ptr<TaskPool> pool_;
};

template <class R>
R ShellCore::run_on_main(std::function<R(Backend&)> work, R fallback) {
  if (on_main_thread()) return backend_ != nullptr ? work(*backend_) : fallback;
  // Settled with the fallback when the work is dropped unrun.
  struct Pending {
    std::promise<R> promise;
    R fallback;
    bool done = false;
    ~Pending() {
      if (!done) promise.set_value(fallback);
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->fallback = fallback;
  auto result = pending->promise.get_future();
  post([pending, work = std::move(work)](Backend& backend) {
    pending->done = true;
    pending->promise.set_value(work(backend));
  });
  pending.reset();
  return result.get();
}

// `folder` joined with the non-empty, non-"." components of `relative` (UTF-8,
// "/" between components).
std::filesystem::path join_resource(std::filesystem::path folder, std::string_view relative);

}  // namespace quillark::shell
