// Finding and reaching the host's SSH port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "api/result.h"
#include "os/os.h"

namespace quillark {

// The addresses of `host`, in the resolver's order. `host` + ":80" is taken
// as a literal socket address when it is one (an IPv4 address, or an IPv6
// address in brackets); otherwise the part before its last colon goes to the
// system resolver. The port only makes the text a socket address.
Result<std::vector<os::SocketAddress>> resolve_host(const std::string& host);

// A non-blocking TCP socket connected to `port` of the first address that
// accepts, each tried for at most `timeout`. The error is the last attempt's.
Result<os::SocketHandle> connect_port(const std::vector<os::SocketAddress>& addresses,
                                      std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace quillark
