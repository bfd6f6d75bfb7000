// A stand-in for the shell's application: its resource folder is a test's
// folder (joined with the relative text as the shell joins it), and it records
// the windows asked of it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/host.h"
#include "shell/shell_core.h"

namespace quillark::testing {

class FakeApplication : public Application {
 public:
  explicit FakeApplication(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}

  // The shell's own join, so tests resolve paths exactly as the program does.
  std::optional<std::filesystem::path> resolve_resource(std::string_view relative) const override {
    if (!root_) return std::nullopt;
    return shell::join_resource(*root_, relative);
  }

  OpenWindowResult open_window(const WindowRequest& request) override {
    std::lock_guard lock(mu_);
    opened.push_back(request);
    if (!open_labels_.insert(request.label).second) return OpenWindowResult::label_taken;
    return OpenWindowResult::opened;
  }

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

}  // namespace quillark::testing
