/*
 * Starts a private Xvfb server for the test process and points this process's environment at it
 * and at fresh XDG folders, so a web view created later inherits them. The constructor makes the
 * temporary home, forks Xvfb as a child tied to this process, reads the display number back
 * through a pipe, and only then exports the variables. The destructor stops the server and removes
 * the home.
 */
#include "display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "process.h"

namespace quillark::testing {

PrivateDisplay::PrivateDisplay() {
  // mkdtemp fills in the trailing XXXXXX in place, so `pattern` holds the created folder's path
  // afterwards.
  char pattern[] = "/tmp/quillark-shell-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
  for (const char* sub : {"data", "cache", "config", "runtime"}) {
    std::filesystem::create_directories(home_ / sub);
  }
  // The XDG base directory rules require XDG_RUNTIME_DIR to be accessible only by its owner (mode
  // 0700).
  std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork_tied_child();
  if (pid_ == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    // With -displayfd, Xvfb picks a free display number and writes it, followed by a newline, to
    // that descriptor. If exec fails, the child exits with 127 and the pipe closes without a
    // number.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The write end is closed here so that, should Xvfb die, read sees end of file instead of
  // blocking forever.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // An empty number means the pipe closed before any digit arrived. For example, "42\n" gives
  // ":42" below.
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;

  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GDK_SCALE", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
  // pid_ stays -1 unless the fork succeeded, so a failed start kills nothing.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Web and network processes that are still shutting down may write into
  // the folder meanwhile: try again for a little while.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    if (!ec && !std::filesystem::exists(home_, ec)) break;
    usleep(100 * 1000);
  }
}

}  // namespace quillark::testing
