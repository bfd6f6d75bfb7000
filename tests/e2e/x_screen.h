// What the X server shows: a top-level window found by the process that owns
// it, and pictures of it read back from the screen (not painted afresh by the
// web view), as a user would see them.
#pragma once

#include <sys/types.h>

#include <optional>

#include "shell/wizard_window.h"

struct _XDisplay;

namespace quillark::e2e {

class XScreen {
 public:
  // Connects to $DISPLAY; connected() says whether that worked.
  XScreen();
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool connected() const { return display_ != nullptr; }
  // A mapped top-level window of process `pid` (by its _NET_WM_PID).
  std::optional<unsigned long> window_of(pid_t pid);
  // The screen's pixels where `window` lies, or nullopt when it is gone.
  std::optional<Snapshot> picture(unsigned long window);

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace quillark::e2e
