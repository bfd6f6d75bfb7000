#include "api/ssh_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "api/ssh_error.h"

namespace quillark {
namespace {

std::optional<sockaddr_storage> literal_address(const std::string& text) {
  sockaddr_storage storage{};
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string::npos || text.substr(close + 2) != "80") return std::nullopt;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET6, text.substr(1, close - 1).c_str(), &v6->sin6_addr) != 1) {
      return std::nullopt;
    }
    v6->sin6_family = AF_INET6;
    return storage;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || text.substr(colon + 1) != "80") return std::nullopt;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  return storage;
}

// Connects `fd` within `timeout`; 0 or an errno value.
int connect_within(int fd, const sockaddr* address, socklen_t length,
                   std::chrono::milliseconds timeout) {
  if (::connect(fd, address, length) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  if (ready == 0) return ETIMEDOUT;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

Result<std::vector<sockaddr_storage>> resolve_host(const std::string& host) {
  const std::string text = host + ":80";
  if (auto literal = literal_address(text)) return std::vector<sockaddr_storage>{*literal};

  const std::string name = text.substr(0, text.rfind(':'));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), "80", &hints, &found);
  if (rc != 0) {
    // Resolver failures carry no OS error code on this platform, except
    // EAI_SYSTEM, which stands for the errno value.
    if (rc == EAI_SYSTEM) return Error{os_error_text(errno)};
    return Error{std::string("failed to lookup address information: ") + gai_strerror(rc)};
  }
  std::vector<sockaddr_storage> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
    addresses.push_back(storage);
  }
  ::freeaddrinfo(found);
  return addresses;
}

Result<int> connect_port_22(const std::vector<sockaddr_storage>& addresses,
                            std::chrono::milliseconds timeout) {
  if (addresses.empty()) return Error{"could not resolve to any addresses"};
  int last_error = 0;
  for (const sockaddr_storage& resolved : addresses) {
    sockaddr_storage target{};
    socklen_t length;
    if (resolved.ss_family == AF_INET6) {
      // The same address on port 22; the resolver's flow and scope are not kept.
      sockaddr_in6 v6{};
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = reinterpret_cast<const sockaddr_in6*>(&resolved)->sin6_addr;
      v6.sin6_port = htons(22);
      std::memcpy(&target, &v6, sizeof v6);
      length = sizeof v6;
    } else {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      v4.sin_addr = reinterpret_cast<const sockaddr_in*>(&resolved)->sin_addr;
      v4.sin_port = htons(22);
      std::memcpy(&target, &v4, sizeof v4);
      length = sizeof v4;
    }
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    last_error = connect_within(fd, reinterpret_cast<const sockaddr*>(&target), length, timeout);
    if (last_error == 0) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return fd;
    }
    ::close(fd);
  }
  return Error{os_error_text(last_error)};
}

}  // namespace quillark
