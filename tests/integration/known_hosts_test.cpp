// Known-hosts files as users and other programs leave them: Windows line
// ends, a FIFO in the file's place, revoked keys, lines the library can't
// compare. Against a real sshd; the login must not go on unless the key is
// known to be the host's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "api/connection.h"
#include "support/connected_host.h"
#include "support/file_contents.h"

namespace quillark {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::write_file;

class KnownHostsTest : public testing::ConnectedHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_host());
    std::istringstream public_key(read_file(host_->folder() / "ssh_host_ed25519_key.pub"));
    public_key >> type_ >> key_;
    fs::create_directories(file().parent_path());
  }

  fs::path file() const { return data_home_.known_hosts(); }
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  // The host's own key line, under `name`.
  std::string own_line(const std::string& name) const { return name + " " + type_ + " " + key_; }
  Status check() const { return testing::check_connection(*host_); }
  bool password_sent() const { return testing::password_was_tried(*host_); }

  std::string type_, key_;
};

TEST_F(KnownHostsTest, WindowsLineEndsAreRead) {
  const std::string text = "# written on Windows\r\nother.example " + type_ + " " + key_ + "\r\n" +
                           own_line(host_->address()) + "\r\n";
  write(text);

  const Status status = check();

  EXPECT_FALSE(status.error) << status.message;
  EXPECT_EQ(read_file(file()), text);  // nothing appended
}

TEST_F(KnownHostsTest, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in the file system";
#else
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);

  auto checked = std::async(std::launch::async, [&] { return check(); });
  const bool answered = checked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!answered) {
    // Give a reader that waits for a writer its end of file, so the test ends.
    const int fd = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  const Status status = checked.get();

  ASSERT_TRUE(answered) << "the check waited on the FIFO";
  EXPECT_TRUE(status.error);
  EXPECT_EQ(status.message, "could not read the known hosts file " + file().string() +
                                ": it is not a regular file. The host key can't be checked: "
                                "repair or remove the file and connect again.");
  EXPECT_FALSE(password_sent());
  EXPECT_TRUE(fs::is_fifo(file()));
#endif
}

TEST_F(KnownHostsTest, ARevokedKeyIsRefused) {
  const std::string cases[] = {
      "@revoked " + own_line(host_->address()) + "\n",
      // Also when a plain line vouches for the same key.
      own_line(host_->address()) + "\n@revoked\t" + own_line("other.example," + host_->address()) +
          "\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    write(text);

    const Status status = check();

    EXPECT_TRUE(status.error);
    EXPECT_THAT(status.message, HasSubstr(" of " + host_->address() + " is marked as revoked in " +
                                          file().string()));
    EXPECT_EQ(read_file(file()), text);
  }
  EXPECT_FALSE(password_sent());
}

TEST_F(KnownHostsTest, ADamagedLineForTheHostFailsClosedNamingTheLine) {
  const std::string damaged[] = {
      host_->address() + " ssh-unknown " + key_,
      host_->address() + " AAAAC3NzaC1lZDI1NTE5AAAAI " + key_,  // the type lost
      "other.example," + host_->address() + " sk-ssh-ed25519@openssh.com " + key_,
  };
  for (const std::string& line : damaged) {
    SCOPED_TRACE(line);
    const std::string text = "# kept by the user\n" + line + "\n";
    write(text);

    const Status status = check();

    EXPECT_TRUE(status.error);
    EXPECT_EQ(status.message, "could not read the known hosts file " + file().string() +
                                  ": line 2 names " + host_->address() +
                                  " with a key of a kind that can't be checked. The host key "
                                  "can't be checked: repair or remove the line and connect again.");
    EXPECT_EQ(read_file(file()), text);
  }
  EXPECT_FALSE(password_sent());
}

TEST_F(KnownHostsTest, AFirstSeenKeyIsAppendedOnALineOfItsOwn) {
  const std::string cases[] = {
      // Lines for other hosts or with other markers don't stand in the way.
      "other.example ssh-unknown " + key_ + "\n@revoked other.example " + type_ + " " + key_ +
          "\n@cert-authority *.example " + type_ + " " + key_ + "\n",
      // A last line without its line feed stays whole.
      "# kept by the user\nother.example " + type_ + " " + key_,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    write(text);

    const Status status = check();

    EXPECT_FALSE(status.error) << status.message;
    const std::string whole = text.ends_with('\n') ? text : text + "\n";
    EXPECT_EQ(read_file(file()), whole + own_line(host_->address()) + "\n");
  }
}

TEST_F(KnownHostsTest, AKeyThatCantBeRecordedRefusesTheLogOn) {
  // A file where the data folder should be: the file's folder can't be made.
  const fs::path folder = file().parent_path();
  fs::remove_all(folder);
  write_file(folder, "not a folder");

  const Status status = check();

  EXPECT_TRUE(status.error);
  EXPECT_THAT(status.message,
              ::testing::StartsWith("could not create the folder " + folder.string() +
                                    " for the known hosts file: "));
  EXPECT_FALSE(password_sent());
  EXPECT_EQ(read_file(folder), "not a folder");
}

}  // namespace
}  // namespace quillark
