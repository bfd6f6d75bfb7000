// A real OpenSSH server on a loopback address of its own, started by
// test_host/test-host.sh, standing in for the IBM i. Under Wine the tests
// can't start it: test_host/broker.py does, on the Linux side, for as long as
// the test keeps its connection to the broker (test_host_windows.cpp).
#pragma once

#ifdef _WIN32
#include <csignal>
#include <cstdint>
// Linux's numbers: the broker signals the host's processes.
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGSTOP
#define SIGSTOP 19
#endif
#ifndef SIGCONT
#define SIGCONT 18
#endif
#else
#include <sys/types.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillark::testing {

struct TestHostOptions {
  bool home = true;         // false: the user's home folder is missing
  std::string small_tmp;    // e.g. "256k": /tmp is a tmpfs this small
  bool compression = true;  // false: sshd refuses compression
  bool ipv6 = false;        // also listen on [::1]:22 (one host at a time)

  static TestHostOptions without_home() {
    TestHostOptions o;
    o.home = false;
    return o;
  }
  static TestHostOptions with_small_tmp(std::string size) {
    TestHostOptions o;
    o.small_tmp = std::move(size);
    return o;
  }
  static TestHostOptions without_compression() {
    TestHostOptions o;
    o.compression = false;
    return o;
  }
  static TestHostOptions with_ipv6() {
    TestHostOptions o;
    o.ipv6 = true;
    return o;
  }
};

// The key=value lines of a text (the test host's announcement).
std::map<std::string, std::string> key_values(const std::string& text);

class TestHost {
 public:
  explicit TestHost(TestHostOptions options = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Empty when the host is up; otherwise why it isn't.
  const std::string& failure() const { return failure_; }

  const std::string& address() const { return address_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The host's /tmp as seen from here (not with small_tmp).
  const std::filesystem::path& remote_tmp() const { return tmp_; }
  // Where the simulated `system` command keeps its state and calls.
  const std::filesystem::path& state() const { return state_; }
  const std::filesystem::path& folder() const { return dir_; }
  std::string log() const;

  // Signals every session process of sshd (the connections); SIGKILL cuts
  // the connections at once, SIGSTOP makes them fall silent.
  void signal_sessions(int signal);
  // Stops sshd (all connections go with it); also done by the destructor.
  void stop();

 private:
  // Takes the host's address, login and folders from the key=value lines
  // that announced it.
  void take(std::map<std::string, std::string>& values);

#ifdef _WIN32
  std::uintptr_t broker_ = ~std::uintptr_t{0};
#else
  pid_t script_ = -1;
  pid_t sshd_ = -1;
#endif
  std::string failure_, address_, user_, password_;
  std::filesystem::path dir_, tmp_, state_, log_;
};

// Points XDG_DATA_HOME (on Windows the platform layer's data folder, through
// its test hook), the known-hosts file's base, at a fresh temp folder for its
// lifetime.
class ScopedDataHome {
 public:
  ScopedDataHome();
  ~ScopedDataHome();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path known_hosts() const;

 private:
  std::filesystem::path path_;
  std::string previous_;
  bool had_previous_ = false;
};

// A TCP listener on port 22 of a free loopback address that accepts
// connections (the kernel does) and never says a word.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // Empty when no address was free.
  const std::string& address() const { return address_; }

 private:
#ifdef _WIN32
  std::uintptr_t broker_ = ~std::uintptr_t{0};
#else
  int fd_ = -1;
  int lock_ = -1;
#endif
  std::string address_;
};

// Lets every user of the test host write into a folder of its /tmp.
void open_to_all(const std::filesystem::path& folder);

// Runs a shell command line; its standard output.
std::string run_command(const std::string& command_line);

// Whether the host's log shows a password sent for a login.
bool password_was_tried(const TestHost& host);

// The command lines that the host's shell was started with for the simulated
// `system`, in order.
std::vector<std::string> system_command_lines(const TestHost& host);

}  // namespace quillark::testing
