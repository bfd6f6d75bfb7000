// A stand-in for the shell's application: its resource folder is a test's
// folder, and it records the windows asked of it.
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

namespace quillark::testing {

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
      // The text is UTF-8 (on Windows a plain string would be read in the
      // ANSI code page).
      if (!part.empty() && part != ".") out /= std::u8string(part.begin(), part.end());
      pos = end + 1;
    }
    return out;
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
