// SCP upload and download against a real sshd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "api/connection.h"
#include "api/download.h"
#include "api/upload.h"
#include "support/connected_host.h"
#include "support/file_contents.h"
#include "support/native_path.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {

namespace fs = std::filesystem;
using testing::check_connection;
using ::testing::HasSubstr;
using testing::RecordingWindow;
using testing::TempFolder;
using testing::TestHostOptions;
using Clock = std::chrono::steady_clock;

using testing::random_bytes;
using testing::read_file;
using testing::write_file;

// Each test calls connect() itself, some with host options such as a small /tmp, so the fixture
// only supplies the recording window and a temporary local folder.
class TransferTest : public testing::ConnectedHostTest {
 protected:
  RecordingWindow window_;
  TempFolder local_;
};

// Text of one progress line for the package name the upload tests use; line(40) gives
// "pkg-7.6.1.savf - 40%\n".
std::string line(int percent) {
  return "pkg-7.6.1.savf - " + std::to_string(percent) + "%\n";
}

// An expected event for any percent after the first: it replaces the shown line, with the line of
// `previous` as prevmessage and update false.
nlohmann::json progress(int percent, int previous) {
  return {{"update", false},
          {"error", false},
          {"replace", true},
          {"message", line(percent)},
          {"prevmessage", line(previous)}};
}

TEST_F(TransferTest, UploadSendsTheFileWithPercentLines) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The opening event is expected for every size, even an empty file, whose upload emits nothing
  // else.
  const nlohmann::json first = {{"update", true},
                                {"error", false},
                                {"replace", false},
                                {"message", line(0)},
                                {"prevmessage", line(0)}};
  std::vector<nlohmann::json> whole_file{first};
  // Each kept percent names p - 1 as its previous line even where that percent is skipped, so the
  // event for 30 carries line(29) although no 29 % line is expected.
  for (int p = 1; p <= 100; ++p) {
    if (p != 29 && p != 58) whole_file.push_back(progress(p, p - 1));
  }
  // Each size is paired with the exact list of events it must produce. For 10000 bytes read in
  // 4096-byte chunks, 4096/10000 gives 40, 8192/10000 gives 81 and the end gives 100, with the
  // percent rounded down. prevmessage is always percent minus one, not the last percent sent, so
  // 81 is expected to carry line(80).
  const struct {
    size_t size;
    std::vector<nlohmann::json> events;
  } cases[] = {
      {0, {first}},
      {1000, {first, progress(100, 99)}},
      {10000, {first, progress(40, 39), progress(81, 80), progress(100, 99)}},
      // 100 chunks of 4096: 29 % and 58 % fall between chunks.
      {409600, whole_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // A fresh window per case, so events from an earlier size don't pile up in the comparison.
    RecordingWindow window;
    // The size doubles as the seed: each case gets different but repeatable bytes.
    const std::string content = random_bytes(c.size, static_cast<unsigned>(c.size));
    write_file(local_.path() / "pkg-7.6.1.savf", content);

    const Outcome uploaded = upload_package("pkg-7.6.1.savf", local_.path() / "pkg-7.6.1.savf",
                                            "/tmp/pkg-7.6.1.savf", window);

    ASSERT_TRUE(uploaded) << uploaded.error().text;
    EXPECT_EQ(window.statuses(), c.events);
    EXPECT_EQ(read_file(host_->remote_tmp() / "pkg-7.6.1.savf"), content);
  }
#ifndef _WIN32  // Wine shows no Unix modes
  // Only the file left by the last case is checked. The mask keeps the permission, set-id and
  // sticky bits and drops the file-type bits.
  struct stat info {};
  ASSERT_EQ(::stat((host_->remote_tmp() / "pkg-7.6.1.savf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
#endif
}

TEST_F(TransferTest, UploadTurnsBackslashesIntoSlashes) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The remote folder has to exist beforehand; an upload into a missing folder is refused.
  fs::create_directories(host_->remote_tmp() / "quillark");
  testing::open_to_all(host_->remote_tmp() / "quillark");
  write_file(local_.path() / "p.savf", "package");

  // A Windows-style remote path must arrive under /tmp/quillark.
  const Outcome uploaded =
      upload_package("p.savf", local_.path() / "p.savf", "\\tmp\\quillark\\p.savf", window_);

  ASSERT_TRUE(uploaded) << uploaded.error().text;
  EXPECT_EQ(read_file(host_->remote_tmp() / "quillark" / "p.savf"), "package");
}

TEST_F(TransferTest, UploadToAFullDiskFailsWithTheHostsText) {
  // A 1 MiB file into a 256 KiB /tmp, so the host runs out of space partway through.
  ASSERT_NO_FATAL_FAILURE(connect(TestHostOptions::with_small_tmp("256k")));
  write_file(local_.path() / "big.savf", random_bytes(1024 * 1024, 1));

  const Outcome uploaded =
      upload_package("big.savf", local_.path() / "big.savf", "/tmp/big.savf", window_);

  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().message, "scp: /tmp/big.savf: No space left on device");
  // The host's own text comes back without any session-code prefix, so text and message are equal.
  EXPECT_EQ(uploaded.error().text, uploaded.error().message);
}

TEST_F(TransferTest, UploadThatTheHostRefusesSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(connect());
  write_file(local_.path() / "p.savf", "package");

  // The remote folder doesn't exist: the host refuses the file.
  const Outcome refused =
      upload_package("p.savf", local_.path() / "p.savf", "/tmp/missing/p.savf", window_);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text, ::testing::StartsWith("[Session(-28)] "));
  // A refusal carries the session code as a prefix to the message, and no progress event is
  // emitted before it.
  EXPECT_EQ(refused.error().text, "[Session(-28)] " + refused.error().message);
  EXPECT_TRUE(window_.events().empty());
}

TEST_F(TransferTest, AConnectionCutDuringTheUploadEndsItAndANewCheckWorks) {
  ASSERT_NO_FATAL_FAILURE(connect());
  write_file(local_.path() / "big.savf", random_bytes(64 * 1024 * 1024, 2));
  // The counter lives in the mutable lambda. On the third event, with the 64 MiB file still being
  // sent, every session process of the host is killed.
  window_.on_emit = [this, count = 0](const RecordingWindow::Event&) mutable {
    if (++count == 3) host_->signal_sessions(SIGKILL);
  };

  const auto start = Clock::now();
  const Outcome uploaded =
      upload_package("big.savf", local_.path() / "big.savf", "/tmp/big.savf", window_);

  ASSERT_FALSE(uploaded);
  EXPECT_THAT(uploaded.error().text, ::testing::StartsWith("[Session(-"));
  // The cut must end the upload quickly rather than wait, and a new connection check must then
  // succeed.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds{20});
  EXPECT_FALSE(check_connection(*host_).error);
}

TEST_F(TransferTest, DownloadStoresTheFileByteForByte) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string content = random_bytes(300 * 1024, 3);
  write_file(host_->remote_tmp() / "quillark_install.pdf", content);
  // A zero-byte remote file checks that a download still creates the local file.
  write_file(host_->remote_tmp() / "empty.pdf", "");
  // An older, longer file of the same name is replaced.
  write_file(local_.path() / "joblog.pdf", random_bytes(400 * 1024, 4));

  // Backslashes in the remote path are accepted here too. The local file is longer than the
  // content, so an exact match shows it was replaced, not overwritten in place.
  auto fetched = download_file(local_.path() / "joblog.pdf", "\\tmp\\quillark_install.pdf");
  auto empty = download_file(local_.path() / "empty.pdf", "/tmp/empty.pdf");

  ASSERT_TRUE(fetched.ok()) << fetched.error().text;
  EXPECT_TRUE(fetched.value());
  EXPECT_EQ(read_file(local_.path() / "joblog.pdf"), content);
  ASSERT_TRUE(empty.ok()) << empty.error().text;
  EXPECT_TRUE(empty.value());
  EXPECT_TRUE(fs::exists(local_.path() / "empty.pdf"));
  EXPECT_EQ(fs::file_size(local_.path() / "empty.pdf"), 0u);
}

TEST_F(TransferTest, DownloadOfAMissingRemoteFileWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(connect());

  ::testing::internal::CaptureStdout();
  // A missing remote file is not an error: ok() with value false, plus exactly one "Error: " line
  // on stdout with some text after the prefix and a single trailing line feed.
  auto result = download_file(local_.path() / "joblog.pdf", "/tmp/quillark_install.pdf");
  const std::string printed = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_FALSE(result.value());
  EXPECT_TRUE(printed.starts_with("Error: ") && printed.size() > 8 &&
              printed.find('\n') == printed.size() - 1)
      << printed;
  EXPECT_FALSE(fs::exists(local_.path() / "joblog.pdf"));
  // The session is still usable.
  write_file(host_->remote_tmp() / "quillark_install.pdf", "pdf");
  auto again = download_file(local_.path() / "joblog.pdf", "/tmp/quillark_install.pdf");
  // The same session must serve the next download.
  EXPECT_TRUE(again.ok() && again.value());
}

TEST_F(TransferTest, DownloadIntoAMissingFolderReportsTheLocalError) {
  ASSERT_NO_FATAL_FAILURE(connect());
  write_file(host_->remote_tmp() / "quillark_install.pdf", "pdf");
  const fs::path target = local_.path() / "log" / "joblog.pdf";

  ::testing::internal::CaptureStdout();
  // The local folder "log" does not exist. The error text names the path and the system's reason,
  // while stdout gets an "ERROR:" line and a "Path:" line in the debug form.
  auto result = download_file(target, "/tmp/quillark_install.pdf");
  const std::string printed = ::testing::internal::GetCapturedStdout();

  // The reason comes back for the page too.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "could not write " + os::path_text(target) + ": " +
                                     os_error_text(testing::kCodes.no_folder));
  EXPECT_EQ(printed, "ERROR: " + os_error_text(testing::kCodes.no_folder) +
                         "\nPath: " + testing::debug_form(target) + "\n");
}

}  // namespace
}  // namespace quillark
