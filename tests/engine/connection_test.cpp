// The connection check where no host answers: nothing listens, the name
// can't be resolved, the address holds a NUL. No SSH test host needed.
#include "api/connection.h"

#include <gtest/gtest.h>

#include <string>

#include "support/native_path.h"

namespace quillark {
namespace {

TEST(Connection, FailuresBeforeAnyHostAnswers) {
  const std::string long_label(70, 'a');  // refused by the resolver itself, no query goes out
  const struct {
    std::string host;
    std::string message;
  } cases[] = {
      // Nothing listens on port 22 of this loopback address.
      {"127.1.2.3", os_error_text(testing::kCodes.refused)},
#ifdef _WIN32
      {long_label + ".invalid", os_error_text(WSAHOST_NOT_FOUND)},
#else
      {long_label + ".invalid", "failed to lookup address information: Name or service not known"},
#endif
      {std::string("127.0.0.1\0x", 11), "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const Status status = verify_connection(c.host, "user", "password");
    EXPECT_TRUE(status.error);
    EXPECT_EQ(status.message, c.message);
  }
}

}  // namespace
}  // namespace quillark
