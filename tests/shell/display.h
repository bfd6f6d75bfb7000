// A private X server per test process, and the environment that the web view
// should see: own display, own XDG folders, no scaling, no accessibility bus.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quillark::testing {

class PrivateDisplay {
 public:
  // Starts `Xvfb -displayfd` (killed with this process) and exports DISPLAY,
  // XDG_* under a fresh temporary folder, GDK_BACKEND=x11, GDK_SCALE=1.
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& display() const { return display_; }
  const std::filesystem::path& home() const { return home_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::filesystem::path home_;
};

}  // namespace quillark::testing
