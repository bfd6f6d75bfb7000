/*
 * Turns host text into socket addresses and connects to a port on them: resolve_host tries a
 * literal address first and then the system resolver, and connect_port walks its list in order.
 */
#include "api/ssh_address.h"

#include <optional>

#include "api/ssh_error.h"

namespace quillark {
namespace {

using Family = os::SocketAddress::Family;

std::optional<os::SocketAddress> literal_address(const std::string& text) {
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string::npos || text.substr(close + 2) != "80") return std::nullopt;
    return os::SocketAddress::parse(Family::ipv6, text.substr(1, close - 1));
  }
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || text.substr(colon + 1) != "80") return std::nullopt;
  return os::SocketAddress::parse(Family::ipv4, text.substr(0, colon));
}

}  // namespace

Result<std::vector<os::SocketAddress>> resolve_host(const std::string& host) {
  const std::string text = host + ":80";
  if (auto literal = literal_address(text)) return std::vector<os::SocketAddress>{*literal};

  // Cutting at the last colon gives back exactly `host`.
  return os::resolve(text.substr(0, text.rfind(':')));
}

Result<os::SocketHandle> connect_port(const std::vector<os::SocketAddress>& addresses,
                                      std::uint16_t port, std::chrono::milliseconds timeout) {
  // Returned unchanged when `addresses` is empty.
  Error last_error{"could not resolve to any addresses"};
  for (const os::SocketAddress& resolved : addresses) {
    // The same address on `port`; the resolver's flow and scope are not kept.
    auto connected = os::connect_stream(resolved.on_port(port), timeout);
    if (connected) return connected.value();
    last_error = connected.error();
  }
  return last_error;
}

}  // namespace quillark
