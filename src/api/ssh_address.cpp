#include "api/ssh_address.h"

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

}  // namespace

Result<std::vector<sockaddr_storage>> resolve_host(const std::string& host) {
  const std::string text = host + ":80";
  if (auto literal = literal_address(text)) return std::vector<sockaddr_storage>{*literal};

  return os::resolve(text.substr(0, text.rfind(':')));
}

Result<os::SocketHandle> connect_port_22(const std::vector<sockaddr_storage>& addresses,
                                         std::chrono::milliseconds timeout) {
  Error last_error{"could not resolve to any addresses"};
  for (const sockaddr_storage& resolved : addresses) {
    // The same address on port 22; the resolver's flow and scope are not kept.
    sockaddr_storage target{};
    if (resolved.ss_family == AF_INET6) {
      sockaddr_in6 v6{};
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = reinterpret_cast<const sockaddr_in6*>(&resolved)->sin6_addr;
      v6.sin6_port = htons(22);
      std::memcpy(&target, &v6, sizeof v6);
    } else {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      v4.sin_addr = reinterpret_cast<const sockaddr_in*>(&resolved)->sin_addr;
      v4.sin_port = htons(22);
      std::memcpy(&target, &v4, sizeof v4);
    }
    auto connected = os::connect_stream(target, timeout);
    if (connected) return connected.value();
    last_error = connected.error();
  }
  return last_error;
}

}  // namespace quillark
