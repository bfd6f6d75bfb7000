// The system's socket headers and the way into a SocketAddress, for the
// platform layer's own sources only.
#pragma once

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "os/os.h"

namespace quillark::os {

struct SocketAddressAccess {
  static sockaddr_storage& storage(SocketAddress& address) {
    return *reinterpret_cast<sockaddr_storage*>(address.storage_);
  }
  static const sockaddr_storage& storage(const SocketAddress& address) {
    return *reinterpret_cast<const sockaddr_storage*>(address.storage_);
  }
};
static_assert(sizeof(SocketAddress) == sizeof(sockaddr_storage));
static_assert(alignof(SocketAddress) >= alignof(sockaddr_storage));

}  // namespace quillark::os
