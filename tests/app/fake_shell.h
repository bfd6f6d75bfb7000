// A recording stand-in for the shell: the invoking window keeps every event
// and answer in the order sent; the application queues spawned tasks so a
// test decides when (and on which thread) they run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/shell_core.h"

namespace quillark::testing {

class FakeApp : public shell::AppHandle {
 public:
  explicit FakeApp(std::filesystem::path root) : root_(std::move(root)) {}

  std::optional<std::filesystem::path> resolve_resource(std::string_view relative) const override {
    return shell::join_resource(root_, relative);
  }
  OpenWindowResult open_window(const WindowRequest& request) override {
    std::lock_guard lock(mutex_);
    opened.push_back(request);
    return OpenWindowResult::opened;
  }
  bool present_window(const WindowRequest&) override { return false; }
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks.push_back(std::move(task));
  }

  // Runs every queued task on a worker thread of its own, one after the other.
  void run_tasks();

  std::vector<std::function<void()>> tasks;
  std::vector<WindowRequest> opened;

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
};

struct Sent {
  enum Kind { event, resolved, rejected } kind;
  std::string name;      // the event's name
  nlohmann::json value;  // the payload (parsed) or the answer
};

class FakeWindow : public shell::InvokingWindow {
 public:
  explicit FakeWindow(FakeApp& app) : app_(app) {}

  shell::AppHandle& app() override {
    if (app_throws) throw std::runtime_error("no application");
    return app_;
  }
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(
        {Sent::event, std::string(event), nlohmann::json::parse(payload_json, nullptr, false)});
  }
  void answer(shell::CallId call, bool success, const nlohmann::json& value) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(call.value);
    sent_.push_back({success ? Sent::resolved : Sent::rejected, "", value});
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<Sent> answers() const;
  std::vector<std::uint64_t> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  bool app_throws = false;

 private:
  FakeApp& app_;
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<std::uint64_t> calls_;
};

}  // namespace quillark::testing
