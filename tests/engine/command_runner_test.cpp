// The command runner where no host is needed.
#include "api/command_runner.h"

#include <gtest/gtest.h>

#include "support/recording_window.h"

namespace quillark {
namespace {

TEST(CommandRunner, AnEmptyListDoesNothing) {
  testing::RecordingWindow window;
  auto result = run_commands(window, {}, "/tmp");
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value());
  EXPECT_TRUE(window.events().empty());
}

}  // namespace
}  // namespace quillark
