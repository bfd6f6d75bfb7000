// The SSH binding layer: one libssh2 session with the TCP socket it owns, and
// the channels opened on it.
//
// Sessions run in libssh2's non-blocking mode. Every libssh2 call is made
// under the session's own lock; when libssh2 would block, the lock is
// released and the caller waits on the socket (in the directions libssh2
// names) before trying again. So two threads may share a session, and every
// wait is bounded (see ssh_settings.h): by a deadline while connecting, and
// afterwards by a limit on time without any traffic, kept from firing by
// keepalive requests while the host is alive. An SCP transfer is bounded by
// a limit on time without its data moving, which keepalives don't reset.
#pragma once

#include <libssh2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/result.h"
#include "api/ssh_error.h"
#include "os/os.h"

namespace quillark {

// How long one operation may wait for the host.
class Waiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Gives up at `deadline`; `failure` is the message of the resulting error.
  static Waiter until(Clock::time_point deadline, std::string failure);
  // Gives up after the idle limit without traffic.
  static Waiter idle();
  // For an SCP transfer: gives up after the stall limit without data moving.
  // Readiness of the socket alone (a keepalive answer) is no progress.
  static Waiter transfer();
  // Gives up after the idle limit in any case, but leaves the connection be:
  // for a courtesy step (a channel's close) that must not hold up its caller
  // for ever.
  static Waiter bounded();

  void traffic() { last_traffic_ = Clock::now(); }
  // The socket became ready: traffic, unless only data counts.
  void socket_ready() {
    if (!data_only_) traffic();
  }
  bool expired() const;
  std::chrono::milliseconds remaining() const;
  bool timed_out() const { return timed_out_; }
  void set_timed_out() { timed_out_ = true; }
  const std::string& failure() const { return failure_; }
  // Whether giving up means the connection is lost.
  bool fatal() const { return fatal_; }

 private:
  Waiter() = default;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds idle_limit_{0};
  Clock::time_point last_traffic_ = Clock::now();
  std::string failure_;
  bool timed_out_ = false;
  bool fatal_ = true;
  bool data_only_ = false;
};

class SshSession {
 public:
  // Initialises libssh2 once per process; a new session is not connected.
  static Result<std::shared_ptr<SshSession>> create();
  ~SshSession();
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  bool connected() const { return fd_ != os::kNoSocket; }
  bool logged_in() const { return logged_in_; }

  // Offers zlib transport compression; call before the handshake.
  Outcome enable_compression();
  // Takes ownership of a connected, non-blocking TCP socket.
  void attach_socket(os::SocketHandle fd);
  Outcome handshake();
  // Fails when the host key is new and can't be recorded, or differs from the
  // recorded one.
  Outcome check_host_key(const std::string& host);
  Outcome login(const std::string& user, const std::string& password);

  // Runs `call`, one libssh2 call on this session returning an int, under the
  // session lock, again after each wait while it answers EAGAIN.
  template <class Call>
  int run(Waiter& waiter, Call&& call);
  // Like run(), for a call that returns a pointer (null on failure).
  template <class T, class Call>
  int run_for(Waiter& waiter, T*& out, Call&& call);

  // Waits until the socket is ready in the directions libssh2 last blocked
  // on, sending keepalive requests meanwhile. 0, or LIBSSH2_ERROR_TIMEOUT
  // when the waiter gave up (the session is then unusable).
  int wait(Waiter& waiter);

  // The error of a call that answered `rc` (the waiter tells a time-out).
  Error error(int rc, const Waiter& waiter);
  // An error for using a session that isn't connected and logged in.
  static Error not_logged_in();

  LIBSSH2_SESSION* raw() const { return session_; }
  std::mutex& lock() { return mutex_; }

 private:
  explicit SshSession(LIBSSH2_SESSION* session) : session_(session) {}
  Error last_error_locked(int rc);
  int give_up(Waiter& waiter);

  LIBSSH2_SESSION* session_;
  os::SocketHandle fd_ = os::kNoSocket;
  bool logged_in_ = false;
  bool keepalive_ = false;
  std::mutex mutex_;
};

// A channel of a session. Keeps its session alive; freed (and with it closed
// towards the host) when destroyed.
class SshChannel {
 public:
  SshChannel(std::shared_ptr<SshSession> session, LIBSSH2_CHANNEL* channel)
      : session_(std::move(session)), channel_(channel) {}
  ~SshChannel();
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;

  SshSession& session() { return *session_; }
  LIBSSH2_CHANNEL* raw() { return channel_; }

  Outcome exec(const std::string& command);
  // One attempt to read up to `size` bytes of `stream` (0 standard output,
  // 1 standard error): the count (0 at end of file), LIBSSH2_ERROR_EAGAIN, or
  // another negative error code.
  ssize_t try_read(int stream, char* buffer, size_t size);
  // Reads until `size` bytes have come, or end of file; the count read.
  Result<size_t> read_exactly(char* buffer, size_t size, Waiter& waiter);
  Outcome write_all(const char* data, size_t size, Waiter& waiter);
  // End-of-file and close handshakes.
  Outcome send_eof(Waiter& waiter);
  Outcome wait_eof(Waiter& waiter);
  Outcome close(Waiter& waiter);
  Outcome wait_closed(Waiter& waiter);
  // The command's exit status, once the host has closed the channel (0 when
  // it sent none).
  int exit_status();

 private:
  Outcome step(Waiter& waiter, int (*call)(LIBSSH2_CHANNEL*));

  std::shared_ptr<SshSession> session_;
  LIBSSH2_CHANNEL* channel_;
};

// Channels of a logged-in session.
Result<std::unique_ptr<SshChannel>> open_session_channel(
    const std::shared_ptr<SshSession>& session);
// SCP send of a file of `size` bytes with the given mode and no times.
Result<std::unique_ptr<SshChannel>> open_scp_send(const std::shared_ptr<SshSession>& session,
                                                  const std::string& remote_path, int mode,
                                                  std::uint64_t size);
// SCP receive: the channel and the file's size.
Result<std::pair<std::unique_ptr<SshChannel>, std::uint64_t>> open_scp_receive(
    const std::shared_ptr<SshSession>& session, const std::string& remote_path);

// Whether an error means the connection itself is gone (as opposed to the
// host refusing one request).
bool is_connection_error(const Error& error);
// The text a job ends with when the connection is gone.
std::string connection_lost_text(const Error& error);

template <class Call>
int SshSession::run(Waiter& waiter, Call&& call) {
  for (;;) {
    int rc;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      rc = call();
    }
    if (rc != LIBSSH2_ERROR_EAGAIN) {
      if (rc >= 0) waiter.traffic();
      return rc;
    }
    if (const int waited = wait(waiter); waited != 0) return waited;
  }
}

template <class T, class Call>
int SshSession::run_for(Waiter& waiter, T*& out, Call&& call) {
  out = nullptr;
  return run(waiter, [&]() -> int {
    out = call();
    return out ? 0 : libssh2_session_last_errno(session_);
  });
}

}  // namespace quillark
