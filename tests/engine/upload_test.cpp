// An upload whose local file can't be read: refused before any host is
// needed, with nothing sent to the page.
#include "api/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/ssh_error.h"
#include "support/native_path.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {

TEST(Upload, ALocalFileThatCannotBeReadSendsNothing) {
  testing::TempFolder local;
  testing::RecordingWindow window;

  const Outcome missing = upload_package("", local.path() / "none.savf", "/tmp/none.savf", window);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "could not open the package file " +
                                         (local.path() / "none.savf").string() + ": " +
                                         os_error_text(testing::kCodes.no_file));
  const Outcome folder = upload_package("", local.path(), "/tmp/x.savf", window);
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().message,
              ::testing::HasSubstr(os_error_text(testing::kCodes.is_folder)));

  EXPECT_TRUE(window.events().empty());
}

}  // namespace
}  // namespace quillark
