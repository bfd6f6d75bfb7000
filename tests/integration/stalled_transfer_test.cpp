// SCP transfers that a live host stops, and the job log's file on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "api/command_runner.h"
#include "api/connection.h"
#include "api/download.h"
#include "api/ssh_settings.h"
#include "api/upload.h"
#include "support/connected_host.h"
#include "support/file_contents.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::RecordingWindow;
using testing::TempFolder;

using testing::random_bytes;
using testing::read_file;
using testing::write_file;

class StalledTransferTest : public testing::ConnectedHostTest {
 protected:
  void SetUp() override {
    // Keepalives go out every second and are answered; a transfer that
    // moves nothing for 5 seconds must still be given up.
    SshTimeouts timeouts;
    timeouts.keepalive_interval = std::chrono::seconds{1};
    timeouts.transfer_stall_limit = std::chrono::milliseconds{5000};
    set_ssh_timeouts(timeouts);
    ASSERT_NO_FATAL_FAILURE(connect());
  }

  // The host's scp misbehaves this way from now on ("" for the real one).
  void scp_mode(const std::string& mode) {
    if (mode.empty()) {
      fs::remove(host_->state() / "scp-mode");
    } else {
      write_file(host_->state() / "scp-mode", mode);
    }
  }

  // Runs `call`; if it hangs, stopping the host ends it and the test fails.
  template <class Call>
  auto within_a_minute(Call&& call) {
    auto running = std::async(std::launch::async, std::forward<Call>(call));
    if (running.wait_for(std::chrono::seconds{60}) != std::future_status::ready) {
      ADD_FAILURE() << "the transfer was still waiting after a minute";
      host_->stop();
    }
    return running.get();
  }

  RecordingWindow window_;
  TempFolder local_;
};

TEST_F(StalledTransferTest, AnUploadThatTheHostStopsIsLostAndTheSessionCanBeReplaced) {
  const std::string stalled =
      "no data of the transfer has moved for 5 seconds: the transfer is taken as lost";
  const struct {
    const char* mode;
    size_t size;
    std::string message;
  } cases[] = {
      {"upload-no-answer", 256 * 1024, stalled},
      // More than the channel's window: the writes themselves stall.
      {"upload-no-reading", 8 * 1024 * 1024, stalled},
      // An end without the answer is no success.
      {"upload-no-confirm", 256 * 1024, "the host ended the transfer without confirming it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    write_file(local_.path() / "p.savf", random_bytes(c.size, 7));
    scp_mode(c.mode);

    const Outcome uploaded = within_a_minute(
        [&] { return upload_package("p.savf", local_.path() / "p.savf", "/tmp/p.savf", window_); });

    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().message, c.message);
    // The lock is free and a new session works.
    scp_mode("");
    ASSERT_NO_FATAL_FAILURE(log_in());
    const Outcome again =
        upload_package("p.savf", local_.path() / "p.savf", "/tmp/p.savf", window_);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(fs::file_size(host_->remote_tmp() / "p.savf"), c.size);
  }
}

TEST_F(StalledTransferTest, ADownloadThatTheHostStopsOrCutsShortLeavesNoFile) {
  const struct {
    const char* mode;
    const char* error;
  } cases[] = {
      {"download-stall", "no data of the transfer has moved for 5 seconds"},
      // 100 of the 1,000,000 bytes announced, then the end.
      {"download-short", "the host ended the transfer early"},
  };
  const fs::path target = local_.path() / "joblog.pdf";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    write_file(target, "an older job log");
    scp_mode(c.mode);

    const Result<bool> result =
        within_a_minute([&] { return download_file(target, "/tmp/quillark_install.pdf"); });

    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().text, HasSubstr(c.error));
    // Neither the old file, nor a partial one, nor a temporary one is left.
    EXPECT_TRUE(fs::is_empty(local_.path()));

    scp_mode("");
    ASSERT_NO_FATAL_FAILURE(log_in());
    write_file(host_->remote_tmp() / "quillark_install.pdf", "%PDF");
    const Result<bool> again = download_file(target, "/tmp/quillark_install.pdf");
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_TRUE(again.value());
    EXPECT_EQ(read_file(target), "%PDF");
    fs::remove(host_->remote_tmp() / "quillark_install.pdf");
  }
}

TEST_F(StalledTransferTest, ACommandSilentLongerThanTheStallLimitIsStillWaitedFor) {
  RecordingWindow window;
  // Twice the stall limit: a runner held to it would have given up long before.
  auto result = run_commands(window, {"sleep 10; printf done\n"}, "/tmp");
  ASSERT_TRUE(result.ok()) << result.error().text;
  ASSERT_EQ(window.statuses().size(), 1u);
  EXPECT_EQ(window.statuses()[0]["message"], "done");
}

TEST_F(StalledTransferTest, TheJobLogIsNeverWrittenThroughALink) {
  write_file(host_->remote_tmp() / "quillark_install.pdf", "%PDF-1.4 job log");
  TempFolder outside;
  const fs::path existing = outside.write("kept.txt", "not to be touched");
  const fs::path dangling = outside.path() / "created-outside.pdf";
  for (const fs::path& link_target : {dangling, existing}) {
    SCOPED_TRACE(link_target);
    const fs::path target = local_.path() / "joblog.pdf";
    fs::remove(target);
    std::error_code ec;
    fs::create_symlink(link_target, target, ec);
#ifdef _WIN32
    // Windows lets only some users create links.
    if (ec) GTEST_SKIP() << "no link can be created here: " << ec.message();
#endif
    ASSERT_FALSE(ec) << ec.message();

    const Result<bool> result = download_file(target, "/tmp/quillark_install.pdf");

    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_TRUE(result.value());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(read_file(target), "%PDF-1.4 job log");
  }
  EXPECT_FALSE(fs::exists(dangling));
  EXPECT_EQ(read_file(existing), "not to be touched");
}

#ifndef _WIN32
long data_size_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmData:")) return std::stol(line.substr(7));
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__)
#define QUILLARK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLARK_UNDER_ASAN 1
#endif
#endif

#endif

TEST_F(StalledTransferTest, AJobLogLargerThanTheMemoryAtHandIsStreamedToDisk) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no fork() and no data-size limit for a process";
#else
#ifdef QUILLARK_UNDER_ASAN
  GTEST_SKIP() << "a data limit can't be combined with AddressSanitizer's shadow memory";
#endif
  constexpr size_t kSize = 256u << 20;
  {
    std::ofstream big(host_->remote_tmp() / "quillark_install.pdf", std::ios::binary);
    const std::string block(1 << 20, '\0');
    for (size_t done = 0; done < kSize; done += block.size()) big << block;
  }
  const fs::path target = local_.path() / "joblog.pdf";
  // A child with a data limit well below the file's size does the download
  // on the session it inherits (the parent leaves the session alone).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t limit = static_cast<rlim_t>(data_size_kib() + 96 * 1024) * 1024;
    const rlimit data{limit, limit};
    if (data_size_kib() < 0 || ::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(3);
    const Result<bool> result = download_file(target, "/tmp/quillark_install.pdf");
    ::_exit(result.ok() && result.value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the download ended the process";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(target), kSize);
#endif
}

}  // namespace
}  // namespace quillark
