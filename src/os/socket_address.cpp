// Socket addresses, the same on both systems.
#include <cstring>

#include "os/sockets.h"

namespace quillark::os {

// Parses a textual IPv4 or IPv6 address into the storage, setting only the address and the family.
// It gives nullopt whenever inet_pton does not return 1.
std::optional<SocketAddress> SocketAddress::parse(Family family, const std::string& text) {
  SocketAddress address;
  sockaddr_storage& storage = SocketAddressAccess::storage(address);
  if (family == Family::ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    return address;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  return address;
}

// Copies the address into a fresh zeroed structure with only the family, the address and `port`,
// and treats any family other than AF_INET6 as IPv4. htons stores the port in network byte order.
SocketAddress SocketAddress::on_port(std::uint16_t port) const {
  const sockaddr_storage& from = SocketAddressAccess::storage(*this);
  SocketAddress moved;
  sockaddr_storage& target = SocketAddressAccess::storage(moved);
  if (from.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr;
    v6.sin6_port = htons(port);
    std::memcpy(&target, &v6, sizeof v6);
  } else {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr = reinterpret_cast<const sockaddr_in*>(&from)->sin_addr;
    v4.sin_port = htons(port);
    std::memcpy(&target, &v4, sizeof v4);
  }
  return moved;
}

}  // namespace quillark::os
