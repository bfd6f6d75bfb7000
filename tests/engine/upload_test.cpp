// An upload whose local file can't be read: refused before any host is
// needed, with nothing sent to the page.
#include "api/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>

#include "api/ssh_error.h"
#include "os/os.h"
#include "support/native_path.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {

TEST(Upload, ALocalFileThatCannotBeReadSendsNothing) {
  testing::TempFolder local;
  const auto none = local.path() / "none.savf";
  const auto fifo = local.path() / "bin" / "pkg-7.6.1.savf";
  std::filesystem::create_directories(fifo.parent_path());
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
  const struct {
    std::filesystem::path path;
    std::string message;
  } cases[] = {
      {none, "could not open the package file " + none.string() + ": " +
                 os_error_text(testing::kCodes.no_file)},
      {local.path(), "could not read the package file " + local.path().string() + ": " +
                         os_error_text(testing::kCodes.is_folder)},
#ifndef _WIN32
      // Opening a FIFO for reading would wait for a writer.
      {fifo, "could not read the package file " + fifo.string() + ": " +
                 os_error_text(os::kNotRegularFile)},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::RecordingWindow window;

    auto uploading = std::async(std::launch::async, [&] {
      return upload_package(c.path.filename().string(), c.path, "/tmp/x.savf", window);
    });
    const bool answered = uploading.wait_for(std::chrono::seconds{60}) == std::future_status::ready;
#ifndef _WIN32
    if (!answered) {
      // A writer lets an upload that waits on the FIFO go on, so the test ends.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
#endif
    const Outcome refused = uploading.get();

    ASSERT_TRUE(answered) << "the upload waited on its file";
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_TRUE(window.events().empty());
  }
}

}  // namespace
}  // namespace quillark
