// A private X server (Xvfb) for one test process, and the environment that
// keeps the program's web-view data out of the user's folders.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quillark::e2e {

class VirtualDisplay {
 public:
  // Starts Xvfb on a free display number, points DISPLAY at it and gives the
  // process fresh XDG folders under `home`. Call before GTK is initialised.
  explicit VirtualDisplay(const std::filesystem::path& home);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Empty when the display is up; otherwise why it isn't.
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }

 private:
  pid_t server_ = -1;
  std::string name_;
  std::string failure_;
};

}  // namespace quillark::e2e
