// Remote commands against a real sshd: output streaming, chunking, UTF-8,
// escaping, the home-folder notice, lost connections.
#include "api/command_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/connection.h"
#include "api/ssh_settings.h"
#include "support/connected_host.h"
#include "support/file_contents.h"
#include "support/recording_window.h"

namespace quillark {
namespace {

using testing::check_connection;
using ::testing::HasSubstr;
using testing::RecordingWindow;
using testing::TestHostOptions;
using Clock = std::chrono::steady_clock;

struct Chunk {
  bool error;
  std::string message;
  bool operator==(const Chunk&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Chunk& chunk) {
  return out << (chunk.error ? "err:" : "out:") << ::testing::PrintToString(chunk.message);
}

// The output events, checked for the flags every output chunk carries.
std::vector<Chunk> chunks_of(const RecordingWindow& window) {
  std::vector<Chunk> chunks;
  for (const auto& status : window.statuses()) {
    EXPECT_EQ(status["update"], true);
    EXPECT_EQ(status["replace"], false);
    EXPECT_EQ(status["prevmessage"], "");
    chunks.push_back(Chunk{status["error"].get<bool>(), status["message"].get<std::string>()});
  }
  return chunks;
}

std::string joined(const std::vector<Chunk>& chunks, bool error) {
  std::string text;
  for (const Chunk& c : chunks) {
    if (c.error == error) text += c.message;
  }
  return text;
}

class CommandRunnerTest : public testing::ConnectedHostTest {
 protected:
  RecordingWindow window_;
};

TEST_F(CommandRunnerTest, RunsInTheFolderAndPassesTheLineUnchanged) {
  ASSERT_NO_FATAL_FAILURE(connect());
  std::filesystem::create_directories(host_->remote_tmp() / "work");

  auto result =
      run_commands(window_, {"pwd\n", "system -v -q \"crtlib QLKPKGTMP\"\n"}, "/tmp/work");

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_FALSE(result.value());
  EXPECT_EQ(joined(chunks_of(window_), false), "/tmp/work\ncrtlib QLKPKGTMP\n");
  EXPECT_EQ(testing::read_file(host_->state() / "calls" / "0000"),
            std::string("-v\0-q\0crtlib QLKPKGTMP\0", 23));
}

TEST_F(CommandRunnerTest, StandardErrorComesFirstWhenBothStreamsHaveData) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // While the first chunk's event is handled nothing is read. The handler
  // lets the command go on (/tmp/go) and returns once the command has
  // written standard output, then standard error, and sshd has taken both
  // from its pipes (/tmp/written; sshd sends what it took before it waits
  // again): the next read finds both streams with data.
  const auto written = host_->remote_tmp() / "written";
  window_.on_emit = [&, first = true](const RecordingWindow::Event&) mutable {
    if (!first) return;
    first = false;
    std::ofstream(host_->remote_tmp() / "go").put('\n');
    const auto end = Clock::now() + std::chrono::seconds{60};
    while (!std::filesystem::exists(written) && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
  };
  // Waits until nothing is left in the pipes of standard output and error.
  const std::string drained = R"(python3 -c 'import fcntl, struct, termios, time
def left(fd): return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, bytes(4)))[0]
end = time.monotonic() + 60
while (left(1) or left(2)) and time.monotonic() < end: time.sleep(0.01)')";

  auto result = run_commands(window_,
                             {"printf go; i=0; while [ ! -e /tmp/go ] && [ $i -lt 600 ]; do "
                              "sleep 0.1; i=$((i+1)); done; printf out; printf err >&2; " +
                              drained + " && touch /tmp/written\n"},
                             "/tmp");

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_TRUE(std::filesystem::exists(written)) << "the host did not get to write both streams";
  EXPECT_TRUE(result.value());
  EXPECT_THAT(chunks_of(window_),
              ::testing::ElementsAre(Chunk{false, "go"}, Chunk{true, "err"}, Chunk{false, "out"}));
}

TEST_F(CommandRunnerTest, OutputIsSentAsItArrivesWhileTheCommandRuns) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The command prints "late" only once the event of "early" has reached the
  // window (which then creates /tmp/go); a runner that held the output back
  // until the command ends would see it give up after a minute without "late".
  window_.on_emit = [&](const RecordingWindow::Event&) {
    std::ofstream(host_->remote_tmp() / "go").put('\n');
  };

  auto result = run_commands(window_,
                             {"printf early; i=0; while [ ! -e /tmp/go ] && [ $i -lt 600 ]; do "
                              "sleep 0.1; i=$((i+1)); done; [ -e /tmp/go ] && printf late\n"},
                             "/tmp");

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_THAT(chunks_of(window_),
              ::testing::ElementsAre(Chunk{false, "early"}, Chunk{false, "late"}));
}

TEST_F(CommandRunnerTest, LargeOutputOnOneStreamArrivesWholeInChunks) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // More than the channel window (2 MiB) on one stream while the other stays
  // silent.
  const size_t out_size = 5 * 1024 * 1024, err_size = 3 * 1024 * 1024;
  auto result =
      run_commands(window_,
                   {"head -c " + std::to_string(out_size) + " /dev/zero | tr '\\0' a\n",
                    "head -c " + std::to_string(err_size) + " /dev/zero | tr '\\0' e >&2\n"},
                   "/tmp");

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_TRUE(result.value());
  const auto chunks = chunks_of(window_);
  for (const Chunk& c : chunks) ASSERT_LE(c.message.size(), 1024u);
  EXPECT_EQ(joined(chunks, false), std::string(out_size, 'a'));
  EXPECT_EQ(joined(chunks, true), std::string(err_size, 'e'));
}

TEST_F(CommandRunnerTest, CharactersSplitByAReadAreKeptAndInvalidBytesAreReplaced) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // One write of 1023 + 2 + 3 bytes: the first read ends inside the "é".
  const std::string split = "printf '" + std::string(1023, 'a') + "\\303\\251end'\n";
  const std::string invalid = "printf 'bad \\377 byte'\n";
  const std::string cut_at_end = "printf 'ok\\303'\n";

  auto result = run_commands(window_, {split, invalid, cut_at_end}, "/tmp");

  ASSERT_TRUE(result.ok()) << result.error().text;
  // Each ill-formed sequence shows as one U+FFFD; nothing is dropped.
  EXPECT_EQ(joined(chunks_of(window_), false), std::string(1023, 'a') + "\xC3\xA9" + "end" +
                                                   "bad \xEF\xBF\xBD byte" + "ok\xEF\xBF\xBD");
}

TEST_F(CommandRunnerTest, StandardErrorThatIsNotUtf8IsShownAndCounted) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // A CL message in Latin-1, as a host with another code page writes it.
  auto result =
      run_commands(window_, {"printf 'CPF9898: f\\374r \\340 & <x>\\n' >&2; exit 255\n"}, "/tmp");

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_TRUE(result.value());
  EXPECT_THAT(chunks_of(window_),
              ::testing::ElementsAre(
                  Chunk{true, "CPF9898: f\xEF\xBF\xBDr \xEF\xBF\xBD &amp; &lt;x&gt;\n"}));
}

TEST_F(CommandRunnerTest, OutputIsEscapedForThePage) {
  ASSERT_NO_FATAL_FAILURE(connect());
  auto result = run_commands(
      window_, {"printf '%s' '<img src=x onerror=\"alert(1)\">'\"'\"'&'\n", "printf '<b>' >&2\n"},
      "/tmp");

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_THAT(chunks_of(window_),
              ::testing::ElementsAre(
                  Chunk{false, "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&#39;&amp;"},
                  Chunk{true, "&lt;b&gt;"}));
}

TEST_F(CommandRunnerTest, TheMissingHomeNoticeIsDroppedByItsLinesAlone) {
  ASSERT_NO_FATAL_FAILURE(connect(TestHostOptions::without_home()));
  const std::string notice = "Could not chdir to home directory /x: No such file or directory";
  const struct {
    std::string command;
    std::vector<Chunk> chunks;
    bool counted;
  } cases[] = {
      // sshd's own notice, before the command's output.
      {"printf ok\n", {{false, "ok"}}, false},
      // Error text in the same write as the notice: shown and counted.
      {"printf '" + notice + "\\nCPF2111\\n' >&2\n", {{true, "CPF2111\n"}}, true},
      {"printf 'CPF9898 \\303\\251\\n" + notice + "\\r\\nCPF2111' >&2\n",
       {{true, "CPF9898 \xC3\xA9\nCPF2111"}},
       true},
      // A write that is only the notice: nothing shown, nothing counted.
      {"printf '" + notice + "\\n' >&2; printf ok\n", {{false, "ok"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    RecordingWindow window;

    auto result = run_commands(window, {c.command}, "/tmp");

    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result.value(), c.counted);
    EXPECT_EQ(chunks_of(window), c.chunks);
  }
}

TEST_F(CommandRunnerTest, RunAndWaitWaitsForTheCommandToEnd) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const Outcome outcome = run_and_wait("mkdir -p /tmp/a/b && sleep 0.5 && echo x > /tmp/a/b/done");
  ASSERT_TRUE(outcome.ok()) << outcome.error().text;
  EXPECT_TRUE(std::filesystem::exists(host_->remote_tmp() / "a" / "b" / "done"));
}

TEST_F(CommandRunnerTest, RunAndWaitAnswersWhatAFailedCommandWrote) {
  for (const bool home : {true, false}) {
    SCOPED_TRACE(home);
    ASSERT_NO_FATAL_FAILURE(connect(home ? TestHostOptions{} : TestHostOptions::without_home()));
    std::ofstream(host_->remote_tmp() / "taken") << "a file";

    const Outcome refused = run_and_wait("mkdir -p /tmp/taken");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text, "mkdir: cannot create directory '/tmp/taken': File exists");
    const Outcome silent = run_and_wait("exit 3");
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().text, "the command ended with exit status 3");
  }
}

TEST_F(CommandRunnerTest, WithoutALoggedInSessionTheRunnerAnswersAnError) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  ASSERT_TRUE(verify_connection(host_->address(), host_->user(), "wrong").error);

  auto result = run_commands(window_, {"true\n"}, "/tmp");
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().text, HasSubstr("could not open a channel to the host"));
  EXPECT_FALSE(run_and_wait("true").ok());
}

TEST_F(CommandRunnerTest, AConnectionCutDuringACommandEndsItAndANewCheckWorks) {
  ASSERT_NO_FATAL_FAILURE(connect());
  window_.on_emit = [this](const RecordingWindow::Event&) { host_->signal_sessions(SIGKILL); };

  const auto start = Clock::now();
  auto result = run_commands(window_, {"printf started; sleep 60\n"}, "/tmp");

  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().text, HasSubstr("the connection to the host was lost"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds{20});
  window_.on_emit = nullptr;
  EXPECT_FALSE(check_connection(*host_).error);
  auto again = run_commands(window_, {"printf again\n"}, "/tmp");
  ASSERT_TRUE(again.ok()) << again.error().text;
}

TEST_F(CommandRunnerTest, AHostThatFallsSilentIsGivenUpAfterTheIdleLimit) {
  SshTimeouts timeouts;
  timeouts.keepalive_interval = std::chrono::seconds{1};
  timeouts.idle_limit = std::chrono::milliseconds{4000};
  set_ssh_timeouts(timeouts);
  ASSERT_NO_FATAL_FAILURE(connect());
  window_.on_emit = [this](const RecordingWindow::Event&) { host_->signal_sessions(SIGSTOP); };

  const auto start = Clock::now();
  auto result = run_commands(window_, {"printf started; sleep 60\n"}, "/tmp");

  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().text, HasSubstr("the connection to the host was lost"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds{20});
}

TEST_F(CommandRunnerTest, ASilentCommandLongerThanTheIdleLimitIsWaitedFor) {
  // The host answers keepalives while the command prints nothing.
  SshTimeouts timeouts;
  // Five keepalives to each idle limit, and a silence of twice the limit.
  timeouts.keepalive_interval = std::chrono::seconds{1};
  timeouts.idle_limit = std::chrono::milliseconds{5000};
  set_ssh_timeouts(timeouts);
  ASSERT_NO_FATAL_FAILURE(connect());

  auto result = run_commands(window_, {"sleep 10; printf done\n"}, "/tmp");

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_THAT(chunks_of(window_), ::testing::ElementsAre(Chunk{false, "done"}));
}

TEST_F(CommandRunnerTest, ACommandThatLingersAfterItsOutputEndsDoesNotHoldTheRunner) {
  // The host confirms a channel's close only when the command has ended. The
  // first command closes its output and then lives on until the test lets it
  // go (or a minute has passed): a runner that waited for its end would
  // return only after /tmp/ended exists.
  SshTimeouts timeouts;
  timeouts.keepalive_interval = std::chrono::seconds{1};
  timeouts.idle_limit = std::chrono::seconds{10};
  set_ssh_timeouts(timeouts);
  ASSERT_NO_FATAL_FAILURE(connect());

  auto result = run_commands(window_,
                             {"exec >&- 2>&-; i=0; while [ ! -e /tmp/release ] && [ $i -lt 600 ]; "
                              "do sleep 0.1; i=$((i+1)); done; : > /tmp/ended\n",
                              "printf next\n"},
                             "/tmp");
  const bool ended_before_return = std::filesystem::exists(host_->remote_tmp() / "ended");
  std::ofstream(host_->remote_tmp() / "release").put('\n');

  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_THAT(chunks_of(window_), ::testing::ElementsAre(Chunk{false, "next"}));
  EXPECT_FALSE(ended_before_return);
}

}  // namespace
}  // namespace quillark
