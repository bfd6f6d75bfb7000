/*
 * Starts the test host by forking the host script with flags taken from the options. It reads the
 * script's output through a pipe until a "ready" line follows the key=value lines, whose pid names
 * sshd. Session processes are found through parent links in /proc below that pid; stop wakes them,
 * then ends and reaps the script. The file also holds a scoped XDG_DATA_HOME, a port-22 listener
 * that never answers, and two small helpers.
 */
#include "support/test_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "project/version.h"

namespace quillark::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the script's output until "ready", its end, or the time limit.
std::string read_until_ready(int fd, std::chrono::seconds limit) {
  std::string text;
  const auto end = Clock::now() + limit;
  char buffer[4096];
  // "ready" counts only as a whole line, at the very start of the text or right after a newline,
  // so a longer line containing it doesn't end the wait.
  while (text.find("\nready\n") == std::string::npos && text.rfind("ready\n", 0) != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of file (the script exited) or an error ends the wait; the caller then finds no "ready"
    // in what was read.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The command name (in parentheses) may hold blanks: skip past it.
  const auto close = line.rfind(')');
  // Without a ')' this isn't a stat line; close + 2 skips the parenthesis and its blank, leaving
  // the state letter and then the parent pid.
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  char state;
  pid_t parent;
  rest >> state >> parent;
  return rest ? parent : -1;
}

std::vector<pid_t> descendants_of(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    parents[pid] = parent_of(pid);
  }
  std::vector<pid_t> found{root};
  // found grows while it is walked, so the children of each newly found pid are visited too; the
  // index loop stays valid when push_back reallocates.
  for (size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

}  // namespace

TestHost::TestHost(TestHostOptions options) {
  std::vector<std::string> args{QUILLARK_TEST_HOST_SCRIPT};
  if (!options.home) args.push_back("--no-home");
  if (!options.small_tmp.empty()) {
    args.push_back("--small-tmp");
    args.push_back(options.small_tmp);
  }
  if (!options.compression) args.push_back("--no-compression");
  if (options.ipv6) args.push_back("--ipv6");

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both ends out of the script; dup2's copy on standard output doesn't carry
  // the flag, so only that one survives execv.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  const pid_t parent = ::getpid();
  script_ = ::fork();
  if (script_ == 0) {
    // The script stops its sshd when this test process goes, even by a crash.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If this process died before prctl ran, the child was already reparented and the death signal
    // would never come.
    if (::getppid() != parent) ::_exit(1);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (script_ < 0) {
    ::close(out[0]);
    failure_ = "fork failed";
    return;
  }
  const std::string text = read_until_ready(out[0], std::chrono::seconds{60});
  ::close(out[0]);

  auto values = key_values(text);
  // Both the ready line and a pid are needed; stop then ends the script, with sshd_ still -1 so no
  // sessions are signalled.
  if (text.find("ready\n") == std::string::npos || values["pid"].empty()) {
    failure_ = "the test host did not start (see the script's messages above)";
    stop();
    return;
  }
  take(values);
  sshd_ = std::stoi(values["pid"]);
}

void TestHost::signal_sessions(int signal) {
  if (sshd_ <= 0) return;
  const auto pids = descendants_of(sshd_);
  // Freeze the whole session first: a command killed before its sshd process
  // would otherwise end cleanly (exit status, EOF) instead of cutting the line.
  if (signal == SIGKILL) {
    for (const pid_t pid : pids) ::kill(pid, SIGSTOP);
  }
  for (const pid_t pid : pids) ::kill(pid, signal);
}

void TestHost::stop() {
  if (script_ <= 0) return;
  if (sshd_ > 0) signal_sessions(SIGCONT);  // stopped sessions can't end
  ::kill(script_, SIGTERM);
  // The script gets ten seconds to exit after SIGTERM, checked every 20 ms, before SIGKILL and a
  // blocking wait.
  const auto end = Clock::now() + std::chrono::seconds{10};
  int status;
  while (::waitpid(script_, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(script_, SIGKILL);
      ::waitpid(script_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  script_ = -1;
  sshd_ = -1;
}

ScopedDataHome::ScopedDataHome() {
  std::string pattern = (fs::temp_directory_path() / "quillark-data.XXXXXX").string();
  if (::mkdtemp(pattern.data())) path_ = pattern;
  // had_previous_ tells an unset variable from one set to an empty value, so the destructor
  // restores exactly the old state.
  if (const char* old = std::getenv("XDG_DATA_HOME")) {
    previous_ = old;
    had_previous_ = true;
  }
  ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
}

ScopedDataHome::~ScopedDataHome() {
  if (had_previous_) {
    ::setenv("XDG_DATA_HOME", previous_.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

SilentListener::SilentListener() {
  // The same per-address locks as the test host's, so that neither takes
  // the other's address.
  fs::create_directories("/tmp/quillark-test-hosts");
  for (int i = 254; i >= 2 && fd_ < 0; --i) {
    const std::string address = "127.0.0." + std::to_string(i);
    const int lock = ::open(("/tmp/quillark-test-hosts/" + address + ".lock").c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) continue;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      continue;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(22);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    // After listen the kernel completes handshakes on its own; nothing here calls accept or
    // writes, so a client connects and then hears nothing.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        ::listen(fd, 16) == 0) {
      fd_ = fd;
      lock_ = lock;
      address_ = address;
      return;
    }
    if (fd >= 0) ::close(fd);
    ::close(lock);
  }
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
  if (lock_ >= 0) ::close(lock_);
}

void open_to_all(const fs::path& folder) {
  fs::permissions(folder, fs::perms::all);
}

std::string run_command(const std::string& command_line) {
  std::string output;
  // The output is empty when popen fails; the command's exit status is dropped.
  if (FILE* pipe = ::popen(command_line.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

}  // namespace quillark::testing
