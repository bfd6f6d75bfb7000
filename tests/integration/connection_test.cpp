// The connection check against a real sshd: login, error texts, the
// host-key check and the time-outs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "api/connection.h"
#include "api/ssh_settings.h"
#include "support/connected_host.h"
#include "support/file_contents.h"
#include "support/native_path.h"

namespace quillark {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::password_was_tried;
using testing::read_file;
using testing::TestHost;

// The number of established TCP connections from here to port 22 of
// `address` (an IPv4 loopback address).
int connections_to(const std::string& address) {
  unsigned a, b, c, d;
  std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  char remote[32];
  std::snprintf(remote, sizeof remote, "%02X%02X%02X%02X:0016", d, c, b, a);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line of the table is the column header, so it is read and dropped before counting.
  std::getline(table, line);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, rem, state;
    // Only the first four columns are read: slot, local address:port, remote address:port and
    // state.
    fields >> slot >> local >> rem >> state;
    // State "01" is an established connection in the kernel's TCP state numbering, so sockets to
    // port 22 that are closing or waiting are not counted.
    if (rem == remote && state == "01") ++count;
  }
  return count;
}

using ConnectionTest = testing::ConnectedHostTest;

TEST_F(ConnectionTest, LogsInWithZlibCompressionAndRecordsTheHostKey) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const TestHost& host = *host_;

  // One call does the whole check: it connects, checks the host key, logs in and leaves the
  // session in the shared ssh_session().
  const Status status = verify_connection(host.address(), host.user(), host.password());

  // Compares the whole reply text. Any added field or a non-empty message fails the test, not only
  // an error flag.
  EXPECT_EQ(status.to_reply_json().dump(),
            R"({"error":false,"message":"","prevmessage":"","replace":false,"update":false})");
  EXPECT_THAT(host.log(), HasSubstr("compression: zlib@openssh.com"));
  // The first contact is recorded as OpenSSH writes it: name, key type, key.
  std::istringstream public_key(read_file(host.folder() / "ssh_host_ed25519_key.pub"));
  std::string type, key;
  // A .pub file holds "type key comment". Reading two words drops the comment, which the recorded
  // line must not carry.
  public_key >> type >> key;
  // Exactly one line, under the plain address and not hashed. The file started empty and the login
  // wrote it.
  EXPECT_EQ(read_file(data_home_.known_hosts()), host.address() + " " + type + " " + key + "\n");
}

TEST_F(ConnectionTest, AHostWithoutCompressionStillLogsIn) {
  // The host is started with compression turned off.
  ASSERT_NO_FATAL_FAILURE(start_host(testing::TestHostOptions::without_compression()));
  const TestHost& host = *host_;
  // The login still succeeds without compression.
  EXPECT_FALSE(verify_connection(host.address(), host.user(), host.password()).error);
  // The log shows that no zlib method was agreed on.
  EXPECT_THAT(host.log(), Not(HasSubstr("compression: zlib")));
}

TEST_F(ConnectionTest, WrongPasswordGivesTheLibraryError) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const TestHost& host = *host_;

  const Status status = verify_connection(host.address(), host.user(), "not the password");

  EXPECT_TRUE(status.error);
  EXPECT_FALSE(status.update);
  EXPECT_FALSE(status.replace);
  // The text is the library's error with its code in the "[Session(n)]" form.
  EXPECT_EQ(status.message, "[Session(-18)] Authentication failed (username/password)");
  // prevmessage stays empty, and on an error update and replace stay false.
  EXPECT_EQ(status.prevmessage, "");
}

TEST_F(ConnectionTest, NulInUserOrPasswordIsRefusedBeforeTheLogin) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const TestHost& host = *host_;
  // The length argument keeps the embedded NUL. Built from the literal alone, the string would
  // stop at "pass".
  const std::string with_nul("pass\0word", 9);

  const Status bad_password = verify_connection(host.address(), host.user(), with_nul);
  const Status bad_user = verify_connection(host.address(), with_nul, host.password());

  // A NUL in the password and a NUL in the user give the same refusal.
  for (const Status& status : {bad_password, bad_user}) {
    EXPECT_TRUE(status.error);
    EXPECT_EQ(
        status.message,
        "[Session(-34)] provided data contained a nul byte and could not be used as as string");
  }
  // Looks at the host's side: the refusal comes before authentication, so sshd never saw a
  // password attempt.
  EXPECT_FALSE(password_was_tried(host));
}

TEST_F(ConnectionTest, IPv6LoopbackWithAndWithoutBrackets) {
  // If the file is missing (no IPv6 at all) or has no all-zero-but-one address, the loopback is
  // absent and the test is skipped.
  if (!std::ifstream("/proc/net/if_inet6") ||
      read_file("/proc/net/if_inet6").find("00000000000000000000000000000001") ==
          std::string::npos) {
    GTEST_SKIP() << "this machine has no ::1";
  }
  ASSERT_NO_FATAL_FAILURE(start_host(testing::TestHostOptions::with_ipv6()));
  const TestHost& host = *host_;

  // Each literal becomes a std::string by value. The bracketed form and the bare form must both
  // connect.
  for (const std::string address : {"[::1]", "::1"}) {
    SCOPED_TRACE(address);
    const Status status = verify_connection(address, host.user(), host.password());
    EXPECT_FALSE(status.error) << status.message;
  }
  // Both forms name the same host: one recorded key, which then matched.
  const std::string recorded = read_file(data_home_.known_hosts());
  // The entry is recorded under the bare "::1", not under "[::1]".
  EXPECT_THAT(recorded, ::testing::StartsWith("::1 ssh-ed25519 "));
  // One newline means one entry. The second form matched the key the first form recorded and added
  // no line.
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1);
}

TEST_F(ConnectionTest, ASecondCheckReplacesAndClosesTheFirstSession) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const TestHost& host = *host_;

  ASSERT_FALSE(verify_connection(host.address(), host.user(), host.password()).error);
  // A weak_ptr doesn't keep the first session alive, so expired() later shows whether the shared
  // state let it go.
  std::weak_ptr<SshSession> first;
  {
    // The shared session is read only under its own lock.
    std::lock_guard<std::mutex> guard(ssh_session().lock);
    first = ssh_session().session;
  }
  // After the first check there is one established connection to the host's port 22.
  EXPECT_EQ(connections_to(host.address()), 1);

  ASSERT_FALSE(verify_connection(host.address(), host.user(), host.password()).error);

  // The second check must destroy the first session object. With the count still at 1, its socket
  // was closed as well, not kept beside the new one.
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(connections_to(host.address()), 1);
  // The guard is held to the end of the test while the current session is checked.
  std::lock_guard<std::mutex> guard(ssh_session().lock);
  EXPECT_TRUE(ssh_session().session->logged_in());
}

TEST_F(ConnectionTest, AChangedHostKeyIsRefusedBeforeThePasswordIsSent) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const TestHost& host = *host_;
  // Another key recorded for this address, as if the host had been replaced.
  const auto other = host.folder() / "other_key";
  // ssh-keygen: -N '' means no passphrase, -C '' an empty comment, and -f writes both the key and
  // the .pub file.
  testing::run_command("ssh-keygen -q -t ed25519 -N '' -C '' -f " + other.string());
  std::istringstream other_key(read_file(other.string() + ".pub"));
  std::string type, key;
  other_key >> type >> key;
  // The data home may be fresh, so the folder of the known hosts file is created first.
  std::filesystem::create_directories(data_home_.known_hosts().parent_path());
  // Written as text: Windows line ends there, which the file must keep too.
  std::ofstream(data_home_.known_hosts())
      << "# kept by the user\n" + host.address() + " " + type + " " + key + "\n";
  // Read after writing, so the last check compares the file byte for byte, line ends included.
  const std::string recorded = read_file(data_home_.known_hosts());
  // ssh-keygen prints "256 SHA256:<base64> comment (ED25519)".
  std::istringstream listing(testing::run_command(
      "ssh-keygen -lf " + (host.folder() / "ssh_host_ed25519_key.pub").string()));
  std::string bits, fingerprint;
  // The first word is the key size and the second is the fingerprint of the key the host actually
  // shows. The message must name this one, not the recorded key.
  listing >> bits >> fingerprint;

  const Status status = verify_connection(host.address(), host.user(), host.password());

  EXPECT_TRUE(status.error);
  EXPECT_THAT(status.message, HasSubstr("host key of " + host.address() + " has changed"));
  EXPECT_THAT(status.message, HasSubstr(fingerprint));
  // The message names the known hosts file, so the user can find the stale entry.
  EXPECT_THAT(status.message, HasSubstr(data_home_.known_hosts().string()));
  EXPECT_FALSE(password_was_tried(host));
  // A refused key leaves the file exactly as it was. The new key is not written over the user's
  // entry.
  EXPECT_EQ(read_file(data_home_.known_hosts()), recorded);
}

TEST_F(ConnectionTest, AHashedEntryWrittenByOpenSshMatches) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const TestHost& host = *host_;
  std::istringstream public_key(read_file(host.folder() / "ssh_host_ed25519_key.pub"));
  std::string type, key;
  public_key >> type >> key;
  std::filesystem::create_directories(data_home_.known_hosts().parent_path());
  // Two entries go in, so after hashing the lookup must find the host's own line among several
  // hashed ones.
  std::ofstream(data_home_.known_hosts()) << "other.example ssh-ed25519 " << key << "\n"
                                          << host.address() << " " << type << " " << key << "\n";
  // -H rewrites each host name in the file as a "|1|" hashed name. 2>&1 merges ssh-keygen's notes
  // into the command's output.
  testing::run_command("ssh-keygen -q -H -f " + data_home_.known_hosts().string() + " 2>&1");
  const std::string hashed = read_file(data_home_.known_hosts());
  // rfind at position 0 is a starts-with check. If the first line were still plain, the test would
  // not reach hashed matching.
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;

  const Status status = verify_connection(host.address(), host.user(), host.password());

  EXPECT_FALSE(status.error) << status.message;
  // A hashed match adds no plain entry and changes nothing in the file.
  EXPECT_EQ(read_file(data_home_.known_hosts()), hashed);
}

TEST_F(ConnectionTest, ACorruptKnownHostsFileFailsClosed) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const TestHost& host = *host_;
  std::filesystem::create_directories(data_home_.known_hosts().parent_path());
  // libssh2 takes most malformed lines as entries of unknown key types; a
  // line without a key is one it can't read.
  std::ofstream(data_home_.known_hosts()) << "127.0.0.1\n";

  const Status status = verify_connection(host.address(), host.user(), host.password());

  EXPECT_TRUE(status.error);
  // The error names the file that could not be read.
  EXPECT_THAT(status.message, HasSubstr("could not read the known hosts file " +
                                        data_home_.known_hosts().string()));
  // An unreadable file stops the check before the login, so no password reaches the host.
  EXPECT_FALSE(password_was_tried(host));
}

TEST_F(ConnectionTest, AListenerThatNeverSpeaksSshTimesOut) {
  // The listener accepts TCP connections but never sends an SSH banner.
  testing::SilentListener listener;
  // An empty address means the listener could not start, and the test stops here.
  ASSERT_NE(listener.address(), "");
  SshTimeouts timeouts;
  // 1000 ms, which the message shows as "1 second".
  timeouts.handshake = std::chrono::milliseconds{1000};
  // Set before the check, which reads the limits when it connects.
  set_ssh_timeouts(timeouts);

  // steady_clock, so a change of the wall clock can't distort the measured time.
  const auto start = std::chrono::steady_clock::now();
  const Status status = verify_connection(listener.address(), "user", "password");
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(status.error);
  EXPECT_EQ(status.message,
            "[Session(-9)] the host did not complete the SSH handshake within 1 second");
  // Ten seconds leaves room for a slow machine, but a check that ignored the 1-second limit would
  // fail here.
  EXPECT_LT(took, std::chrono::seconds{10});
  // The lock is free again.
  EXPECT_TRUE(ssh_session().lock.try_lock());
  // try_lock took the lock, so it is given back here. Otherwise every later check in this process
  // would block on it.
  ssh_session().lock.unlock();
}

}  // namespace
}  // namespace quillark
