/*
 * Runs child processes whose three standard streams are pipes to this process, and which die along
 * with it. The constructor forks through fork_tied_child, wires the pipes and execs. pump drains
 * both output pipes into buffers without blocking. wait_for_line, wait_exit and error_output build
 * on pump and running, and running reaps the child and caches its status in status_. The
 * destructor kills the child's whole process group.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace quillark::testing {

pid_t fork_tied_child() {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // PR_SET_PDEATHSIG makes the kernel send SIGKILL to the child when its parent thread ends,
    // including when the parent crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the parent died before the line above
    // The child becomes leader of its own process group, so kill(-pid) reaches it and everything
    // it spawns.
    setpgid(0, 0);
  }
  return pid;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_ = fork_tied_child();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // After dup2, the six pipe ends are no longer needed in the child. Closing them lets the
    // parent see end of file on out and err once the child exits.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH lookup, so argv[0] must be a path to the program. A failed exec exits
    // with 127.
    execv(args[0], args.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Non-blocking reads let pump's drain loop stop at EAGAIN instead of hanging once the pipe is
  // empty.
  fcntl(out_, F_SETFL, O_NONBLOCK);
  fcntl(err_, F_SETFL, O_NONBLOCK);
  // Writing to a child that has exited then fails with an error instead of killing the whole test
  // process. This setting is process-wide.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  // status_ is set only after waitpid has reaped the child. Until then, the child is killed and
  // reaped here so that no zombie is left.
  if (!status_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  } else if (pid_ > 0) {
    kill(-pid_, SIGKILL);  // whatever of its group is left
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ChildProcess::send(const std::string& line) {
  std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) < 0) {
    // the child is gone; the caller sees that from its exit
  }
}

// poll waits up to timeout_ms for either pipe to become readable. Each pipe is then read until
// read returns 0 (end of file) or -1 (EAGAIN), appending whatever arrived to its buffer.
void ChildProcess::pump(int timeout_ms) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buf[4096];
  for (auto [fd, buffer] : {std::pair{out_, &out_buffer_}, std::pair{err_, &err_buffer_}}) {
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
      buffer->append(buf, static_cast<std::size_t>(n));
  }
}

// Checks the lines already buffered before anything else, so a 0 ms timeout still finds an earlier
// line. It returns nullopt once the deadline passes or the child has exited.
std::optional<std::string> ChildProcess::wait_for_line(const std::string& prefix,
                                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t start = 0;
    for (std::size_t end; (end = out_buffer_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = out_buffer_.substr(start, end - start);
      // On a match, everything up to and including that line is erased, including earlier lines
      // that did not match. For example, with "a\nloaded x\nb" and prefix "loaded ", the result is
      // "loaded x" and the buffer keeps "b".
      if (line.rfind(prefix, 0) == 0) {
        out_buffer_.erase(0, end + 1);
        return line;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !running()) return std::nullopt;
    // Each wait lasts at most 50 ms, so running() is checked again regularly.
    pump(static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // A signalled child reports 128 plus the signal number, as shells do. SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    // Pumping while waiting keeps the pipes drained, so a child with a lot of output does not
    // block on a full pipe.
    pump(20);
  }
  // Collects the output written just before the exit.
  pump(0);
  return status_;
}

const std::string& ChildProcess::error_output() {
  pump(0);
  return err_buffer_;
}

}  // namespace quillark::testing
