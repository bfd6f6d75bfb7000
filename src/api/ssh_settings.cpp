/*
 * Holds the SSH timeouts and port in process-wide atomics, seeded from the SshTimeouts defaults
 * and kSshPort. Each field is its own atomic: ssh_timeouts() loads them one by one into a fresh
 * SshTimeouts, and set_ssh_timeouts() stores all six.
 */
#include "api/ssh_settings.h"

#include <atomic>

namespace quillark {
namespace {

// Kept as atomics so that a test may change them while another thread reads.
std::atomic<std::chrono::milliseconds::rep> g_connect{SshTimeouts{}.connect.count()};
std::atomic<std::chrono::milliseconds::rep> g_handshake{SshTimeouts{}.handshake.count()};
std::atomic<std::chrono::milliseconds::rep> g_login{SshTimeouts{}.login.count()};
// Stored as a count of seconds, matching the field's type; the other limits are counts of
// milliseconds.
std::atomic<std::chrono::seconds::rep> g_keepalive{SshTimeouts{}.keepalive_interval.count()};
std::atomic<std::chrono::milliseconds::rep> g_idle{SshTimeouts{}.idle_limit.count()};
std::atomic<std::chrono::milliseconds::rep> g_stall{SshTimeouts{}.transfer_stall_limit.count()};
std::atomic<std::uint16_t> g_port{kSshPort};

}  // namespace

SshTimeouts ssh_timeouts() {
  SshTimeouts t;
  t.connect = std::chrono::milliseconds{g_connect.load()};
  t.handshake = std::chrono::milliseconds{g_handshake.load()};
  t.login = std::chrono::milliseconds{g_login.load()};
  t.keepalive_interval = std::chrono::seconds{g_keepalive.load()};
  t.idle_limit = std::chrono::milliseconds{g_idle.load()};
  t.transfer_stall_limit = std::chrono::milliseconds{g_stall.load()};
  return t;
}

// Replaces all six values, the connect limit included, so the caller passes a complete
// SshTimeouts.
void set_ssh_timeouts(const SshTimeouts& t) {
  g_connect = t.connect.count();
  g_handshake = t.handshake.count();
  g_login = t.login.count();
  g_keepalive = t.keepalive_interval.count();
  g_idle = t.idle_limit.count();
  g_stall = t.transfer_stall_limit.count();
}

std::uint16_t ssh_port() {
  return g_port.load();
}

void set_ssh_port(std::uint16_t port) {
  g_port = port;
}

}  // namespace quillark
