// The connection check where no host answers: the port refuses, the connect
// is never answered, the name can't be resolved, the address holds a NUL. No
// SSH test host needed: the engine is pointed at loopback ports of the test.
#include "api/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/ssh_settings.h"
#include "support/loopback_port.h"
#include "support/native_path.h"

namespace quillark {
namespace {

using std::chrono::milliseconds;

TEST(Connection, FailuresBeforeAnyHostAnswers) {
  const std::uint16_t closed = testing::closed_port();
  ASSERT_NE(closed, 0) << "no loopback port could be bound";
  const testing::FullListener full;
  ASSERT_NE(full.port(), 0) << "no loopback listener with a full accept queue could be set up";
  SshTimeouts timeouts;
  timeouts.connect = milliseconds{1500};
  set_ssh_timeouts(timeouts);

  const std::string long_label(70, 'a');  // refused by the resolver itself, no query goes out
  const struct {
    std::string host;
    std::uint16_t port;
    std::string message;
  } cases[] = {
      // Bound and released by the test: nothing listens there.
      {"127.0.0.1", closed, os_error_text(testing::kCodes.refused)},
      // The kernel drops the connection request: the connect's own time-out.
      {"127.0.0.1", full.port(), os_error_text(testing::kCodes.timed_out)},
#ifdef _WIN32
      {long_label + ".invalid", kSshPort, os_error_text(WSAHOST_NOT_FOUND)},
#else
      {long_label + ".invalid", kSshPort,
       "failed to lookup address information: Name or service not known"},
#endif
      {std::string("127.0.0.1\0x", 11), kSshPort, "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " port " + std::to_string(c.port));
    const testing::ScopedSshPort port(c.port);
    const auto start = std::chrono::steady_clock::now();
    const Status status = verify_connection(c.host, "user", "password");
    EXPECT_TRUE(status.error);
    EXPECT_EQ(status.message, c.message);
    // Bounded by the connect time-out, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{30});
  }
  set_ssh_timeouts(SshTimeouts{});
}

}  // namespace
}  // namespace quillark
