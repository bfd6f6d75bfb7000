// A child process with its own process group, killed with the test (also when
// the test crashes), talked to through its standard streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillark::testing {

// fork() for a child that is killed with this process, also when this one
// crashes, and that leads a process group of its own. As fork(): 0 in the
// child, its id here, -1 when it failed.
pid_t fork_tied_child();

class ChildProcess {
 public:
  // `env`: variables to set ("" value: unset) on top of this process's.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void send(const std::string& line);
  // Waits for a line of standard output that starts with `prefix`.
  std::optional<std::string> wait_for_line(const std::string& prefix,
                                           std::chrono::milliseconds timeout);
  // The exit status, or nullopt when still running after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  pid_t pid() const { return pid_; }
  // Everything read from standard error so far (after exit: all of it).
  const std::string& error_output();

 private:
  void pump(int timeout_ms);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_, err_buffer_;
  std::optional<int> status_;
};

}  // namespace quillark::testing
