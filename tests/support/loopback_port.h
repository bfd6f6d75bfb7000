// Loopback ports for connection checks whose host never answers SSH: one that
// refuses and one that never completes a TCP connect. The engine is pointed
// at them through its SSH port setting, so no root is needed and no sshd of
// the machine stands in the way. Header-only, for both systems.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstdint>

#include "api/ssh_settings.h"

namespace quillark::testing {

#ifdef _WIN32
using RawSocket = SOCKET;
inline constexpr RawSocket kNoRawSocket = INVALID_SOCKET;
inline void close_raw(RawSocket s) {
  ::closesocket(s);
}
#else
using RawSocket = int;
inline constexpr RawSocket kNoRawSocket = -1;
inline void close_raw(RawSocket s) {
  ::close(s);
}
#endif

// A TCP socket of this process, closed when it goes.
class OwnedSocket {
 public:
  OwnedSocket() {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data;
      return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return;
#endif
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  ~OwnedSocket() {
    close();
  }
  OwnedSocket(OwnedSocket&& other) noexcept : socket_(other.socket_) {
    other.socket_ = kNoRawSocket;
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;

  bool valid() const {
    return socket_ != kNoRawSocket;
  }
  RawSocket get() const {
    return socket_;
  }
  void close() {
    if (valid()) close_raw(socket_);
    socket_ = kNoRawSocket;
  }

 private:
  RawSocket socket_ = kNoRawSocket;
};

inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return where;
}

// Binds `s` to a port of 127.0.0.1 that the system picks; the port, 0 when
// that failed.
inline std::uint16_t bind_any_port(const OwnedSocket& s) {
  sockaddr_in where = loopback_address(0);
  if (!s.valid() || ::bind(s.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    return 0;
  }
  socklen_t length = sizeof where;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&where), &length) != 0) return 0;
  return ntohs(where.sin_port);
}

// A port of 127.0.0.1 that nothing listens on: bound by this process and
// released, so a connection to it is refused. 0 when none could be had.
inline std::uint16_t closed_port() {
  OwnedSocket s;
  return bind_any_port(s);
}

// Starts a connection of `s` to `port` of 127.0.0.1 and waits up to
// `timeout_ms` for it to complete; whether it did.
inline bool connect_within(const OwnedSocket& s, std::uint16_t port, int timeout_ms) {
  if (!s.valid()) return false;
  sockaddr_in where = loopback_address(port);
#ifdef _WIN32
  u_long non_blocking = 1;
  if (::ioctlsocket(s.get(), FIONBIO, &non_blocking) != 0) return false;
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  WSAPOLLFD entry{};
  entry.fd = s.get();
  entry.events = POLLOUT;
  if (::WSAPoll(&entry, 1, timeout_ms) != 1) return false;
  int error = 0;
  int size = sizeof error;
  return ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
         error == 0 && !(entry.revents & (POLLERR | POLLHUP));
#else
  const int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd entry{s.get(), POLLOUT, 0};
  if (::poll(&entry, 1, timeout_ms) != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
#endif
}

// Whether `s` becomes readable (a listener: a connection waits to be
// accepted) within `timeout_ms`.
inline bool readable(const OwnedSocket& s, int timeout_ms) {
#ifdef _WIN32
  WSAPOLLFD entry{};
  entry.fd = s.get();
  entry.events = POLLRDNORM;
  return ::WSAPoll(&entry, 1, timeout_ms) == 1 && (entry.revents & POLLRDNORM);
#else
  pollfd entry{s.get(), POLLIN, 0};
  return ::poll(&entry, 1, timeout_ms) == 1 && (entry.revents & POLLIN);
#endif
}

// A listener on 127.0.0.1 whose accept queue is full and never taken from:
// the kernel drops every further connection request (its SYN), so a connect
// to it neither completes nor fails before its own time-out.
class FullListener {
 public:
  FullListener() {
    port_ = bind_any_port(listener_);
    // With a backlog of 0 the queue holds one connection: the filler's, once
    // the listener shows it as waiting to be accepted (Linux takes it in
    // with a SYN cookie, on by default). The bounds only keep a system that
    // queues nothing from hanging the test here.
    if (port_ == 0 || ::listen(listener_.get(), 0) != 0 ||
        !connect_within(filler_, port_, 30'000) || !readable(listener_, 30'000)) {
      port_ = 0;
    }
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  // 0 when no such listener could be set up.
  std::uint16_t port() const { return port_; }

 private:
  OwnedSocket listener_;
  OwnedSocket filler_;
  std::uint16_t port_ = 0;
};

// Points the engine's connections at `port` for its lifetime.
class ScopedSshPort {
 public:
  explicit ScopedSshPort(std::uint16_t port) : previous_(ssh_port()) { set_ssh_port(port); }
  ~ScopedSshPort() { set_ssh_port(previous_); }
  ScopedSshPort(const ScopedSshPort&) = delete;
  ScopedSshPort& operator=(const ScopedSshPort&) = delete;

 private:
  std::uint16_t previous_;
};

}  // namespace quillark::testing
