// A file written under a temporary name and renamed into place.
#include "api/staged_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/file_contents.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {
namespace fs = std::filesystem;
using testing::TempFolder;

TEST(StagedFile, CommittedWholeUnderItsNameWithNothingElseLeft) {
  TempFolder dir;
  const fs::path target = dir.path() / "joblog-20260101-120000.pdf";
  {
    StagedFile file(target);
    // error() is 0 once the temporary file is ready for writing.
    ASSERT_EQ(file.error(), 0);
    file.write("%PDF", 4);
    // Writes go to the temporary name; the target exists only after commit.
    EXPECT_FALSE(fs::exists(target));
    ASSERT_EQ(file.commit(), 0);
  }
  EXPECT_EQ(testing::read_file(target), "%PDF");
  // One entry is left because the temporary file was renamed, not copied beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

#ifndef _WIN32
// The access a plain create gives: 0644 less the user's umask.
TEST(StagedFile, AccessFollowsTheUmask) {
  // A plain create asks for 0644, which the umask then trims: 027 clears group write and all
  // access for others, leaving 0640.
  const struct {
    mode_t umask;
    fs::perms access;
  } cases[] = {
      {022, fs::perms(0644)},
      {077, fs::perms(0600)},
      {027, fs::perms(0640)},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const fs::path target = dir.path() / ("log-" + std::to_string(c.umask) + ".pdf");
    // The umask is process-wide, so the old one is restored as soon as the file is committed.
    const mode_t previous = ::umask(c.umask);
    int committed = -1;
    {
      StagedFile file(target);
      file.write("x", 1);
      committed = file.commit();
    }
    ::umask(previous);
    ASSERT_EQ(committed, 0);
    // Masking with perms::all keeps only the nine access bits.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, c.access);
  }
}
#endif

}  // namespace
}  // namespace quillark
