// How long the SSH layer waits for the host. The program uses the defaults;
// tests shorten them.
#pragma once

#include <chrono>
#include <cstdint>

namespace quillark {

struct SshTimeouts {
  // TCP connect, for each address of the host in turn.
  std::chrono::milliseconds connect{20'000};
  // SSH handshake (with the host-key check) and, separately, the password
  // login.
  std::chrono::milliseconds handshake{20'000};
  std::chrono::milliseconds login{20'000};
  // While waiting for the host, a keepalive request goes out after this much
  // silence; its answer counts as traffic, so a remote command that prints
  // nothing for minutes is still waited for.
  std::chrono::seconds keepalive_interval{15};
  // A wait that has seen no traffic at all (not even keepalive answers) for
  // this long takes the connection as lost.
  std::chrono::milliseconds idle_limit{60'000};
  // An SCP transfer that has moved no data for this long is taken as lost,
  // keepalive answers or not: a host may stay up and stop a transfer.
  std::chrono::milliseconds transfer_stall_limit{60'000};
};

// The values in force (read when each wait starts; the keepalive interval
// when a session logs in).
SshTimeouts ssh_timeouts();
void set_ssh_timeouts(const SshTimeouts& timeouts);

// The TCP port that connections go to: the program always uses 22. Tests
// whose host must refuse or never answer point it at a loopback port of
// their own, where nothing else can listen. Host keys are looked up and
// recorded as port 22's whatever it is.
inline constexpr std::uint16_t kSshPort = 22;
std::uint16_t ssh_port();
void set_ssh_port(std::uint16_t port);

}  // namespace quillark
