/*
 * Implements the SSH binding layer on libssh2 in non-blocking mode. Every libssh2 call goes
 * through run(), which takes the session lock for one attempt; while the call answers EAGAIN,
 * wait() polls the socket in the directions libssh2 blocked on, sends keepalives, and gives up
 * once the Waiter's deadline or idle limit has passed. Each operation builds its Waiter from
 * ssh_timeouts() when it starts. Channels are opened only on a logged-in session and hold a shared
 * pointer to it, so the session outlives them. A failure becomes text from the Waiter's failure
 * message after a give-up, or from libssh2's last error otherwise.
 */
#include "api/ssh_session.h"

#include <algorithm>
#include <thread>

#include "api/output_text.h"
#include "api/ssh_known_hosts.h"
#include "api/ssh_settings.h"

namespace quillark {
namespace {

using Clock = Waiter::Clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Longest single poll: keepalives and time-outs are checked at least this
// often.
constexpr milliseconds kPollSlice{1000};

// Rounds to the nearest tenth of a second and drops a zero tenth: 1500 ms gives (1500+50)/100 =
// 15, so "1.5 seconds"; 20000 ms gives "20 seconds"; 950 ms rounds to 10 tenths, so "1 second".
std::string seconds_text(milliseconds duration) {
  const auto tenths = (duration.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + (tenths == 10 ? " second" : " seconds");
}

// Whether the socket's send buffer has room now (for a short packet: whole).
bool socket_writable(os::SocketHandle fd) {
  // Checks only the write direction, with a zero timeout, so it answers at once without waiting.
  return os::wait_socket(fd, false, true, 0) == os::SocketState::ready;
}

}  // namespace

// Only the deadline counts here: remaining() ignores idle_limit_ whenever deadline_ is set.
Waiter Waiter::until(Clock::time_point deadline, std::string failure) {
  Waiter waiter;
  waiter.deadline_ = deadline;
  waiter.failure_ = std::move(failure);
  return waiter;
}

// With no deadline, time is measured from last_traffic_, which starts at construction and moves
// forward on each traffic() call.
Waiter Waiter::idle() {
  Waiter waiter;
  waiter.idle_limit_ = ssh_timeouts().idle_limit;
  waiter.failure_ = "the host has not answered for " + seconds_text(waiter.idle_limit_) +
                    ": the connection is taken as lost";
  return waiter;
}

// data_only_ makes socket_ready() leave last_traffic_ alone, so only calls that run() sees succeed
// (rc >= 0) count as progress.
Waiter Waiter::transfer() {
  Waiter waiter;
  waiter.idle_limit_ = ssh_timeouts().transfer_stall_limit;
  waiter.failure_ = "no data of the transfer has moved for " + seconds_text(waiter.idle_limit_) +
                    ": the transfer is taken as lost";
  waiter.data_only_ = true;
  return waiter;
}

// The deadline is fixed now rather than moved by traffic, and with fatal_ false give_up() leaves
// the socket open.
Waiter Waiter::bounded() {
  Waiter waiter;
  waiter.deadline_ = Clock::now() + ssh_timeouts().idle_limit;
  waiter.failure_ = "the host did not finish in time";
  waiter.fatal_ = false;
  return waiter;
}

bool Waiter::expired() const {
  return remaining() <= milliseconds{0};
}

// Can be negative once the end has passed; expired() and wait() treat anything at or below zero as
// over.
milliseconds Waiter::remaining() const {
  const auto end = deadline_ ? *deadline_ : last_traffic_ + idle_limit_;
  return duration_cast<milliseconds>(end - Clock::now());
}

// The function-local static runs libssh2_init once per process, and its result is kept, so a
// failed initialisation fails every later create() as well. In non-blocking mode any call may
// answer EAGAIN, which run() handles. The constructor is private, hence new instead of
// make_shared.
Result<std::shared_ptr<SshSession>> SshSession::create() {
  static const int init_rc = libssh2_init(0);
  if (init_rc != 0) return Error{"the SSH library could not be initialised"};
  LIBSSH2_SESSION* raw = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (!raw) return Error{"could not create an SSH session"};
  libssh2_session_set_blocking(raw, 0);
  return std::shared_ptr<SshSession>(new SshSession(raw));
}

// libssh2_session_free may answer EAGAIN in non-blocking mode; it is tried up to three times with
// no wait in between. The socket is closed last, after the free attempts.
SshSession::~SshSession() {
  // No disconnect message. Shutting the socket down first makes libssh2 give
  // up at once on any channel that still waits for a close from the host.
  if (connected()) os::shutdown_socket(fd_);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (libssh2_session_free(session_) != LIBSSH2_ERROR_EAGAIN) break;
  }
  if (connected()) os::close_socket(fd_);
}

Outcome SshSession::enable_compression() {
  std::lock_guard<std::mutex> guard(mutex_);
  const int rc = libssh2_session_flag(session_, LIBSSH2_FLAG_COMPRESS, 1);
  if (rc != 0) return last_error_locked(rc);
  return Ok{};
}

// fd_ is written without the lock, so this belongs before the session is shared or handshaken.
void SshSession::attach_socket(os::SocketHandle fd) {
  fd_ = fd;
}

// A fixed deadline from now; the waiter is fatal, so a time-out shuts the socket down.
Outcome SshSession::handshake() {
  const auto limit = ssh_timeouts().handshake;
  Waiter waiter =
      Waiter::until(Clock::now() + limit,
                    "the host did not complete the SSH handshake within " + seconds_text(limit));
  const int rc = run(waiter, [&] { return libssh2_session_handshake(session_, fd_); });
  if (rc != 0) return error(rc, waiter);
  return Ok{};
}

Outcome SshSession::check_host_key(const std::string& host) {
  // The check calls libssh2 directly rather than through run(), so the lock is held for all of it.
  std::lock_guard<std::mutex> guard(mutex_);
  return quillark::check_host_key(session_, host);
}

Outcome SshSession::login(const std::string& user, const std::string& password) {
  // Read once, so the login deadline and the keepalive interval come from the same snapshot.
  const auto timeouts = ssh_timeouts();
  Waiter waiter =
      Waiter::until(Clock::now() + timeouts.login,
                    "the host did not answer the login within " + seconds_text(timeouts.login));
  const int rc = run(waiter, [&] {
    return libssh2_userauth_password_ex(session_, user.data(), static_cast<unsigned>(user.size()),
                                        password.data(), static_cast<unsigned>(password.size()),
                                        nullptr);
  });
  if (rc != 0) return error(rc, waiter);
  std::lock_guard<std::mutex> guard(mutex_);
  // Asks for replies to keepalives, so their answers arrive as inbound traffic that keeps an idle
  // waiter alive. An interval of 0 leaves keepalive_ false, and wait() then never sends any.
  libssh2_keepalive_config(session_, 1, static_cast<unsigned>(timeouts.keepalive_interval.count()));
  keepalive_ = timeouts.keepalive_interval.count() > 0;
  logged_in_ = true;
  return Ok{};
}

int SshSession::give_up(Waiter& waiter) {
  // After a fatal limit the connection is taken as lost: shutting the socket
  // down makes every later call on this session (freeing its channels
  // included) fail at once instead of waiting out the limit again.
  waiter.set_timed_out();
  if (waiter.fatal()) os::shutdown_socket(fd_);
  // error() recognises this code together with the waiter's timed_out flag and reports the
  // waiter's own failure text.
  return LIBSSH2_ERROR_TIMEOUT;
}

int SshSession::wait(Waiter& waiter) {
  // Without a socket there is nothing to poll; the caller gets a disconnect error instead.
  if (!connected()) return LIBSSH2_ERROR_SOCKET_DISCONNECT;
  int directions;
  milliseconds until_keepalive = kPollSlice;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    directions = libssh2_session_block_directions(session_);
    // A keepalive is a packet of its own: never while another packet is
    // half sent, and only when the socket takes it whole. libssh2 leaves a
    // keepalive that it could send only in part pending, and then refuses
    // every other packet (LIBSSH2_ERROR_BAD_USE).
    if (keepalive_ && !(directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) && socket_writable(fd_)) {
      int next = 0;
      libssh2_keepalive_send(session_, &next);
      // next is the number of seconds until libssh2 wants the next keepalive; a 0 becomes 1, so
      // the poll slice never shrinks below a second because of it.
      until_keepalive = std::chrono::seconds{std::max(next, 1)};
    }
  }
  const bool out = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
  // When libssh2 names no direction, the wait is for inbound data: directions 0 gives in = true,
  // out = false, so the poll always has something to watch.
  const bool in = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0 || !out;

  const auto remaining = waiter.remaining();
  if (remaining <= milliseconds{0}) {
    return give_up(waiter);
  }
  // The shortest of the three: with 400 ms remaining and 15 s until the next keepalive, the poll
  // lasts 400 ms.
  const auto slice = std::min({remaining, until_keepalive, kPollSlice});
  const os::SocketState state = os::wait_socket(
      fd_, in, out, static_cast<int>(std::max<milliseconds::rep>(slice.count(), 1)));
  // Returning 0 makes run() try the call again.
  if (state == os::SocketState::ready) {
    waiter.socket_ready();
    return 0;
  }
  if (state == os::SocketState::failed) {
    // An error or hang-up on the socket: libssh2 reports it on the next try.
    // Pause briefly so that a socket stuck in that state can't spin.
    std::this_thread::sleep_for(milliseconds{10});
  }
  // Checked again because the poll itself took time; otherwise 0 sends run() back to retry the
  // call, which waits again if it still answers EAGAIN.
  if (waiter.expired()) {
    return give_up(waiter);
  }
  return 0;
}

Error SshSession::error(int rc, const Waiter& waiter) {
  // A LIBSSH2_ERROR_TIMEOUT that libssh2 raised itself, with the waiter not timed out, falls
  // through to libssh2's own message.
  if (waiter.timed_out() && rc == LIBSSH2_ERROR_TIMEOUT) {
    return ssh_error(LIBSSH2_ERROR_TIMEOUT, waiter.failure());
  }
  std::lock_guard<std::mutex> guard(mutex_);
  return last_error_locked(rc);
}

// The caller holds mutex_. libssh2 keeps only one last error per session; when its code differs
// from rc, the text comes from the generic description of rc.
Error SshSession::last_error_locked(int rc) {
  char* message = nullptr;
  int length = 0;
  const int code = libssh2_session_last_error(session_, &message, &length, 0);
  if (code != rc) return ssh_error(rc, ssh_error_description(rc));
  if (!message || length < 0 ||
      !is_valid_utf8(std::string_view(message, static_cast<size_t>(length)))) {
    return ssh_error(rc, "<failed to fetch the error message>");
  }
  return ssh_error(rc, std::string(message, static_cast<size_t>(length)));
}

Error SshSession::not_logged_in() {
  return ssh_error(LIBSSH2_ERROR_BAD_USE, "the session is not logged in to the host");
}

// A non-fatal bounded waiter, and the result of the free is ignored: a host that never confirms
// the close delays destruction only up to the idle limit.
SshChannel::~SshChannel() {
  // Freeing closes the channel towards the host first; the host confirms
  // only once the command's process has ended. If that takes too long, the
  // channel is left to the session, which frees it when it goes away.
  Waiter waiter = Waiter::bounded();
  session_->run(waiter, [&] { return libssh2_channel_free(channel_); });
}

Outcome SshChannel::exec(const std::string& command) {
  // The 4 is the length of "exec".
  Waiter waiter = Waiter::idle();
  const int rc = session_->run(waiter, [&] {
    return libssh2_channel_process_startup(channel_, "exec", 4, command.data(),
                                           static_cast<unsigned>(command.size()));
  });
  if (rc != 0) return session_->error(rc, waiter);
  return Ok{};
}

// A single attempt with no waiting; an EAGAIN answer is handed back for the caller to handle.
ssize_t SshChannel::try_read(int stream, char* buffer, size_t size) {
  std::lock_guard<std::mutex> guard(session_->lock());
  return libssh2_channel_read_ex(channel_, stream, buffer, size);
}

Result<size_t> SshChannel::read_exactly(char* buffer, size_t size, Waiter& waiter) {
  size_t done = 0;
  // One waiter spans every read, and run() resets its idle time after each successful one. A 0
  // means end of file, so fewer than size bytes may come back.
  while (done < size) {
    const int rc = session_->run(waiter, [&] {
      return static_cast<int>(libssh2_channel_read_ex(channel_, 0, buffer + done, size - done));
    });
    if (rc < 0) return session_->error(rc, waiter);
    if (rc == 0) break;
    done += static_cast<size_t>(rc);
  }
  return done;
}

Outcome SshChannel::write_all(const char* data, size_t size, Waiter& waiter) {
  size_t done = 0;
  while (done < size) {
    const int rc = session_->run(waiter, [&] {
      return static_cast<int>(libssh2_channel_write_ex(channel_, 0, data + done, size - done));
    });
    if (rc < 0) return session_->error(rc, waiter);
    // A zero-byte write that isn't EAGAIN would make the loop spin without progress, so it is
    // treated as a failure.
    if (rc == 0) return ssh_error(LIBSSH2_ERROR_SOCKET_SEND, "failed to write whole buffer");
    done += static_cast<size_t>(rc);
  }
  return Ok{};
}

// Used by the four end-of-file and close handshakes, each a libssh2 call taking only the channel.
Outcome SshChannel::step(Waiter& waiter, int (*call)(LIBSSH2_CHANNEL*)) {
  const int rc = session_->run(waiter, [&] { return call(channel_); });
  if (rc != 0) return session_->error(rc, waiter);
  return Ok{};
}

Outcome SshChannel::send_eof(Waiter& waiter) {
  return step(waiter, libssh2_channel_send_eof);
}
Outcome SshChannel::wait_eof(Waiter& waiter) {
  return step(waiter, libssh2_channel_wait_eof);
}
Outcome SshChannel::close(Waiter& waiter) {
  return step(waiter, libssh2_channel_close);
}
Outcome SshChannel::wait_closed(Waiter& waiter) {
  return step(waiter, libssh2_channel_wait_closed);
}

int SshChannel::exit_status() {
  std::lock_guard<std::mutex> guard(session_->lock());
  return libssh2_channel_get_exit_status(channel_);
}

Result<std::unique_ptr<SshChannel>> open_session_channel(
    const std::shared_ptr<SshSession>& session) {
  // A null session or one that hasn't logged in gets the same not-logged-in error.
  if (!session || !session->logged_in()) return SshSession::not_logged_in();
  Waiter waiter = Waiter::idle();
  LIBSSH2_CHANNEL* channel;
  // run_for() resets channel to null first; while libssh2 returns null with EAGAIN as its last
  // errno, run() waits and tries again. sizeof "session" - 1 is 7, the length without the
  // terminating null.
  const int rc = session->run_for(waiter, channel, [&] {
    return libssh2_channel_open_ex(session->raw(), "session", sizeof "session" - 1,
                                   LIBSSH2_CHANNEL_WINDOW_DEFAULT, LIBSSH2_CHANNEL_PACKET_DEFAULT,
                                   nullptr, 0);
  });
  if (rc != 0) return session->error(rc, waiter);
  return std::make_unique<SshChannel>(session, channel);
}

Result<std::unique_ptr<SshChannel>> open_scp_send(const std::shared_ptr<SshSession>& session,
                                                  const std::string& remote_path, int mode,
                                                  std::uint64_t size) {
  if (!session || !session->logged_in()) return SshSession::not_logged_in();
  // A transfer waiter, so opening the SCP channel is held to the stall limit rather than the idle
  // limit.
  Waiter waiter = Waiter::transfer();
  LIBSSH2_CHANNEL* channel;
  const int rc = session->run_for(waiter, channel, [&] {
    return libssh2_scp_send64(session->raw(), remote_path.c_str(), mode,
                              static_cast<libssh2_int64_t>(size), 0, 0);
  });
  if (rc != 0) return session->error(rc, waiter);
  return std::make_unique<SshChannel>(session, channel);
}

Result<std::pair<std::unique_ptr<SshChannel>, std::uint64_t>> open_scp_receive(
    const std::shared_ptr<SshSession>& session, const std::string& remote_path) {
  if (!session || !session->logged_in()) return SshSession::not_logged_in();
  Waiter waiter = Waiter::transfer();
  LIBSSH2_CHANNEL* channel;
  // Zero-initialised; st_size is read only after the call has succeeded.
  libssh2_struct_stat info{};
  const int rc = session->run_for(waiter, channel, [&] {
    return libssh2_scp_recv2(session->raw(), remote_path.c_str(), &info);
  });
  if (rc != 0) return session->error(rc, waiter);
  return std::make_pair(std::make_unique<SshChannel>(session, channel),
                        static_cast<std::uint64_t>(info.st_size));
}

// The TIMEOUT case covers a give_up() in wait() as well as a libssh2 time-out. Decryption and MAC
// failures count too, since the encrypted stream can't go on after them.
bool is_connection_error(const Error& error) {
  switch (error.code) {
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_BAD_SOCKET:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_INVALID_MAC:
      return true;
    default:
      return false;
  }
}

// For example, after an idle give-up: "the connection to the host was lost (the host has not
// answered for 60 seconds: the connection is taken as lost)".
std::string connection_lost_text(const Error& error) {
  return "the connection to the host was lost (" + error.text + ")";
}

}  // namespace quillark
