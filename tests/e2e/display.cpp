/*
 * Starts a private Xvfb server for the test process. The constructor makes fresh XDG folders under
 * the given home, exports them along with GTK settings, forks Xvfb and reads the display number
 * that Xvfb reports through a pipe, then exports DISPLAY. Pipe, fork and startup failures are
 * stored in failure_ instead of being thrown. The destructor terminates and reaps any forked
 * server.
 */
#include "e2e/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillark::e2e {

namespace {

void set_env(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

}  // namespace

VirtualDisplay::VirtualDisplay(const std::filesystem::path& home) {
  for (const char* dir : {"data", "cache", "config", "runtime"}) {
    std::filesystem::create_directories(home / dir);
  }
  // XDG_RUNTIME_DIR must be usable by its owner only, so it gets mode 0700.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  set_env("XDG_DATA_HOME", home / "data");
  set_env("XDG_CACHE_HOME", home / "cache");
  set_env("XDG_CONFIG_HOME", home / "config");
  set_env("XDG_RUNTIME_DIR", home / "runtime");
  set_env("GDK_BACKEND", "x11");
  set_env("GDK_SCALE", "1");
  set_env("GDK_DPI_SCALE", "1");
  set_env("NO_AT_BRIDGE", "1");

  int fds[2];
  if (::pipe(fds) != 0) {
    failure_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  pid_t parent = ::getpid();
  server_ = ::fork();
  if (server_ < 0) {
    failure_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (server_ == 0) {
    // The server goes when the test process goes, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come, so the child quits.
    if (::getppid() != parent) ::_exit(1);
    ::close(fds[0]);
    // Quiet: it reports every display number it finds taken.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  // Xvfb writes the number and a newline to the fd; reading stops at the newline, at end of file
  // (exec failed, exit 127) or after 20 silent seconds.
  while (::poll(&ready, 1, 20000) > 0) {
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    failure_ = "Xvfb did not report a display";
    return;
  }
  name_ = ":" + number;
  set_env("DISPLAY", name_);
}

VirtualDisplay::~VirtualDisplay() {
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    int status = 0;
    ::waitpid(server_, &status, 0);
  }
}

}  // namespace quillark::e2e
