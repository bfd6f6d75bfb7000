// Recording stand-ins for the shell: an application whose resource folder is a
// test's folder, and a window that keeps the events sent to it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/host.h"

namespace quillark::testing {

// Records every window request and tracks which labels are open. A label stays taken from a
// successful open_window until close_window, so a second open of it is refused and present_window
// finds it. mu_ guards the label set and both record vectors.
class FakeApplication : public Application {
 public:
  explicit FakeApplication(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}

  std::optional<std::filesystem::path> resolve_resource(std::string_view relative) const override {
    if (!root_) return std::nullopt;
    std::filesystem::path out = *root_;
    size_t pos = 0;
    while (pos <= relative.size()) {
      size_t end = relative.find_first_of("/\\", pos);
      if (end == std::string_view::npos) end = relative.size();
      const std::string_view part = relative.substr(pos, end - pos);
      if (!part.empty() && part != ".") out /= std::string(part);
      pos = end + 1;
    }
    return out;
  }

  // The request is recorded even when its label is already open; set::insert returning false is
  // what reports the duplicate.
  OpenWindowResult open_window(const WindowRequest& request) override {
    std::lock_guard lock(mu_);
    opened.push_back(request);
    if (!open_labels_.insert(request.label).second) return OpenWindowResult::label_taken;
    return OpenWindowResult::opened;
  }

  // Answers true only while the label is open, so presenting after close_window fails.
  bool present_window(const WindowRequest& request) override {
    std::lock_guard lock(mu_);
    presented.push_back(request);
    return open_labels_.contains(request.label);
  }

  // The user closes the window of that label.
  void close_window(const std::string& label) {
    std::lock_guard lock(mu_);
    open_labels_.erase(label);
  }

  std::vector<WindowRequest> opened;
  std::vector<WindowRequest> presented;

 private:
  std::optional<std::filesystem::path> root_;
  std::mutex mu_;
  std::set<std::string> open_labels_;
};

struct SentEvent {
  std::string name;
  std::string payload;
  bool operator==(const SentEvent&) const = default;
};

// Lets googletest print an event as its name and payload in failure messages.
inline void PrintTo(const SentEvent& e, std::ostream* os) {
  *os << e.name << " " << e.payload;
}

// Keeps each emitted event in call order under the lock; events() hands back a copy, so a test can
// read it while emits may still arrive.
class EventRecorder : public Window {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }

  std::vector<SentEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<SentEvent> events_;
};

}  // namespace quillark::testing
