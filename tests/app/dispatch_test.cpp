// The command dispatcher and the five command tasks against a recording shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/resources.h"
#include "fake_shell.h"
#include "main/args.h"
#include "main/dispatch.h"
#include "main/tasks.h"
#include "support/loopback_port.h"
#include "support/native_path.h"
#include "support/scoped_env.h"

namespace quillark {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::FakeWindow;
using testing::Sent;

// Each test gets its own temporary root, named by process id and test name, an application fake
// built on that root, and one window that sends the invocations.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("quillark-app-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
    app_ = std::make_unique<FakeApp>(root_);
    window_ = std::make_shared<FakeWindow>(*app_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Each dispatch takes a fresh call id, so call_ always holds the id of the latest invocation.
  void dispatch(const std::string& name, json payload = json::object()) {
    dispatch_command(shell::Invocation{name, std::move(payload), window_, shell::CallId{++call_}});
  }
  // Dispatches, runs the task it started, and gives the one answer.
  Sent run(const std::string& name, json payload = json::object()) {
    dispatch(name, std::move(payload));
    EXPECT_EQ(app_->tasks.size(), 1u) << name << " did not start one task";
    app_->run_tasks();
    auto answers = window_->answers();
    EXPECT_EQ(answers.size(), 1u) << name << " was not answered exactly once";
    // With no answer, a rejection reading "no answer" is returned, so the caller's checks fail
    // instead of reading from an empty list.
    return answers.empty() ? Sent{Sent::rejected, "", "no answer"} : answers.back();
  }

  std::filesystem::path root_;
  std::unique_ptr<FakeApp> app_;
  std::shared_ptr<FakeWindow> window_;
  std::uint64_t call_ = 0;
};

TEST(MatchCommand, KnowsExactlyTheSixNames) {
  for (const std::string name :
       {"close", "install", "open_file", "get_version", "install_manuel", "verify_connection"}) {
    const Command* command = match_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->name, name);
    // Only get_version is answered on the main thread.
    EXPECT_EQ(command->runs_on == RunsOn::main_thread, name == "get_version") << name;
  }
}

TEST_F(DispatchTest, RejectsEveryOtherNameAtOnceWithTheNameAsSent) {
  // Near misses by case, blank, hyphen, spelling, plural and newline, non-ASCII letters, and a
  // name ending in a NUL byte, which std::string keeps as a sixth character.
  const std::string names[] = {"Install",
                               "install ",
                               "get-version",
                               "install_manual",
                               "GET_VERSION",
                               " close",
                               "closE",
                               "open_files",
                               "verify",
                               "",
                               "install\n",
                               "üñí",
                               std::string("close\0", 6)};
  for (const auto& name : names) {
    // A fresh window for each name, so each answer list holds only that name's answer.
    window_ = std::make_shared<FakeWindow>(*app_);
    dispatch(name, json{{"host", 1}});
    auto answers = window_->answers();
    ASSERT_EQ(answers.size(), 1u) << name;
    EXPECT_EQ(answers[0].kind, Sent::rejected) << name;
    // The rejection quotes the name exactly as sent, including blanks, the newline and the NUL.
    EXPECT_EQ(answers[0].value, json("command " + name + " not found"));
  }
  // No rejected name started a task.
  EXPECT_TRUE(app_->tasks.empty());
  // The empty name leaves two blanks between the words.
  window_ = std::make_shared<FakeWindow>(*app_);
  dispatch("");
  EXPECT_EQ(window_->answers().at(0).value, json("command  not found"));
}

TEST_F(DispatchTest, AnswersGetVersionAtOnceWhateverThePayload) {
  // The version is the package's, read from bin/ (an empty folder answers "").
  std::filesystem::create_directories(root_ / "bin");
  std::ofstream(root_ / "bin" / "QUILLARK-7.6.1.savf") << "package";
  const json payloads[] = {json::object(), json{{"host", 7}, {"args", json::array()}}, nullptr,
                           json::array({1, 2}), "text"};
  // The payloads cover an object, null, an array and a string, and get_version ignores all of
  // them.
  for (const auto& payload : payloads) {
    window_ = std::make_shared<FakeWindow>(*app_);
    dispatch("get_version", payload);
    // Answered inside the dispatcher: no task, one answer, before returning.
    EXPECT_TRUE(app_->tasks.empty());
    auto answers = window_->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, Sent::resolved);
    EXPECT_EQ(answers[0].value, json("7.6.1"));
    // The one answer is addressed to the call just dispatched.
    EXPECT_EQ(window_->calls(), std::vector<std::uint64_t>{call_});
  }
}

TEST_F(DispatchTest, StartsTheOtherFiveAsTasksWithoutReadingTheirArguments) {
  for (const char* name :
       {"close", "install", "open_file", "install_manuel", "verify_connection"}) {
    dispatch(name, json::object());
    EXPECT_TRUE(window_->sent().empty()) << name << " answered before its task ran";
  }
  EXPECT_EQ(app_->tasks.size(), 5u);
  // The started tasks are dropped without running; running them would include close, which ends
  // the process.
  app_->tasks.clear();
}

TEST_F(DispatchTest, AnswersAnEngineFailureInsteadOfLeavingThePromiseOpen) {
  // The window's access to the application throws, so get_version fails inside the dispatcher, and
  // the rejection text still names the command.
  window_->app_throws = true;
  dispatch("get_version");
  ASSERT_EQ(window_->answers().size(), 1u);
  EXPECT_EQ(window_->answers()[0].kind, Sent::rejected);
  EXPECT_THAT(window_->answers()[0].value.get<std::string>(), ::testing::HasSubstr("get_version"));
}

// --- argument errors -------------------------------------------------------

struct ArgCase {
  const char* command;
  json payload;
  std::string text;
};

// Builds the text for an absent required key, e.g. missing("host", "c") gives "invalid args `host`
// for command `c`: command c missing required key host".
std::string missing(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}
// The same frame for a key of the wrong type; what describes the value found, e.g. "integer `7`".
std::string mistyped(const std::string& key, const std::string& command, const std::string& what) {
  return "invalid args `" + key + "` for command `" + command + "`: invalid type: " + what +
         ", expected a string";
}

TEST_F(DispatchTest, RejectsMissingOrMistypedArgumentsWithoutRunningTheCommand) {
  const json ok_args = json{{"QUILLARK_IFS", "/q"}};
  // Keys are checked in order (host, user, password; product before args), so the first absent or
  // mistyped key is the one reported; a null or array payload has no keys and reports host.
  const ArgCase cases[] = {
      {"verify_connection", json{{"host", "h"}, {"user", "u"}},
       missing("password", "verify_connection")},
      {"verify_connection", json::object(), missing("host", "verify_connection")},
      {"verify_connection", nullptr, missing("host", "verify_connection")},
      {"verify_connection", json::array({"h", "u", "p"}), missing("host", "verify_connection")},
      {"verify_connection", json{{"host", 7}, {"user", "u"}, {"password", "p"}},
       mistyped("host", "verify_connection", "integer `7`")},
      {"verify_connection", json{{"host", "h"}, {"user", -3}, {"password", "p"}},
       mistyped("user", "verify_connection", "integer `-3`")},
      {"verify_connection", json{{"host", "h"}, {"user", "u"}, {"password", 1.5}},
       mistyped("password", "verify_connection", "floating point `1.5`")},
      {"verify_connection", json{{"host", nullptr}, {"user", "u"}, {"password", "p"}},
       mistyped("host", "verify_connection", "null")},
      {"verify_connection", json{{"host", true}},
       mistyped("host", "verify_connection", "boolean `true`")},
      {"verify_connection", json{{"host", json::array()}},
       mistyped("host", "verify_connection", "an array")},
      {"verify_connection", json{{"host", json::object()}},
       mistyped("host", "verify_connection", "an object")},
      {"install", json::object(), missing("product", "install")},
      {"install", json{{"product", "quillark"}}, missing("args", "install")},
      {"install", json{{"args", ok_args}}, missing("product", "install")},
      {"install", json{{"product", 1}, {"args", ok_args}},
       mistyped("product", "install", "integer `1`")},
      {"install_manuel", json{{"product", "quillark"}}, missing("args", "install_manuel")},
      {"install_manuel", json{{"product", false}, {"args", ok_args}},
       mistyped("product", "install_manuel", "boolean `false`")},
      // Members called like the handles are not read as them.
      {"install", json{{"app", 1}, {"window", 2}, {"args", ok_args}},
       missing("product", "install")},
  };
  // Each case runs on a fresh window, so the single message it sends is its rejection.
  for (const auto& c : cases) {
    window_ = std::make_shared<FakeWindow>(*app_);
    Sent answer = run(c.command, c.payload);
    EXPECT_EQ(answer.kind, Sent::rejected) << c.command << " " << c.payload;
    EXPECT_EQ(answer.value, json(c.text)) << c.command << " " << c.payload;
    // The command did not run: no event reached the page.
    EXPECT_EQ(window_->sent().size(), 1u);
  }
}

TEST(ArgumentTexts, DescribeTheTypeFoundAndTheTypeExpected) {
  EXPECT_EQ(type_mismatch_reason(json(7), "a string"),
            "invalid type: integer `7`, expected a string");
  // The unsigned 64-bit maximum is printed in full, without sign or rounding, and a string value
  // is shown in double quotes.
  EXPECT_EQ(type_mismatch_reason(json(18446744073709551615ull), "a string"),
            "invalid type: integer `18446744073709551615`, expected a string");
  EXPECT_EQ(type_mismatch_reason(json("x"), "an object"),
            "invalid type: string \"x\", expected an object");
  EXPECT_EQ(missing_key_reason("close", "app"), "command close missing required key app");
  EXPECT_EQ(invalid_args_text("k", "c", "r"), "invalid args `k` for command `c`: r");
}

TEST(ReadArgs, AcceptsTheEmptyStringAndAnyValueForArgs) {
  // An empty string is still a string and is accepted; args may hold any JSON value and comes back
  // unchanged.
  EXPECT_EQ(read_string_arg(json{{"host", ""}}, "host", "c").value(), "");
  for (const json& value : {json(nullptr), json("text"), json(3), json::array(), json::object()}) {
    auto read = read_value_arg(json{{"args", value}}, "args", "install");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), value);
  }
}

// --- replies ---------------------------------------------------------------

TEST(InstallResult, MapsAnInstallationToItsObjectAndAnErrorToItsText) {
  auto success = serialize_install_result(map_install_error(Installation{true, false}));
  EXPECT_TRUE(success.success);
  // The reply object's keys come out in alphabetical order in the dump, while an error becomes its
  // text alone rather than an object.
  EXPECT_EQ(success.value.dump(), R"({"downloaded":false,"success":true})");

  auto failure = serialize_install_result(map_install_error(Error{"Error: upload refused"}));
  EXPECT_FALSE(failure.success);
  EXPECT_EQ(failure.value, json("Error: upload refused"));
}

TEST_F(DispatchTest, InstallAcceptsArgsOfAnyTypeAndAnEmptyProduct) {
  for (const json& args : {json(nullptr), json("text")}) {
    window_ = std::make_shared<FakeWindow>(*app_);
    // An empty product with args of null or text passes the argument checks; the engine may still
    // fail, but not with an argument error.
    Sent answer = run("install", json{{"product", ""}, {"args", args}});
    // Whatever the engine made of it, the arguments were accepted.
    if (answer.kind == Sent::rejected) {
      EXPECT_THAT(answer.value.get<std::string>(),
                  ::testing::Not(::testing::StartsWith("invalid args")));
    }
  }
}

TEST_F(DispatchTest, InstallManuelAnswersNullAfterItsEvents) {
  Sent answer = run("install_manuel", json{{"product", "quillark"}, {"args", json::object()}});
  EXPECT_EQ(answer.kind, Sent::resolved);
  EXPECT_EQ(answer.value, nullptr);
  // The last message sent is the answer, not an event, so the answer came after every event.
  EXPECT_NE(window_->sent().back().kind, Sent::event);
}

TEST_F(DispatchTest, OpenFileAnswersNullWhateverThePayload) {
  for (const json& payload :
       {json::object(), json{{"path", 3}, {"x", json::array()}}, json(nullptr)}) {
    window_ = std::make_shared<FakeWindow>(*app_);
    Sent answer = run("open_file", payload);
    EXPECT_EQ(answer.kind, Sent::resolved);
    EXPECT_EQ(answer.value, nullptr);
  }
  // No log folder: no window.
  EXPECT_TRUE(app_->opened.empty());
}

TEST_F(DispatchTest, VerifyConnectionAnswersAFailedLogOnInsideItsStatus) {
  // A port that the test bound and released, and a data folder of the test's
  // own: neither a local sshd nor the user's known hosts are ever reached.
  const std::uint16_t closed = testing::closed_port();
  ASSERT_NE(closed, 0) << "no loopback port could be bound";
  const testing::ScopedSshPort port(closed);
  const testing::ScopedEnv data_home("XDG_DATA_HOME", (root_ / "data").c_str());

  Sent answer = run("verify_connection",
                    json{{"host", "127.0.0.1"}, {"user", "quillark-nobody"}, {"password", "x"}});
  EXPECT_EQ(answer.kind, Sent::resolved);
  ASSERT_TRUE(answer.value.is_object());
  EXPECT_EQ(answer.value.at("error"), true);
  // The message is the operating system's text for a refused connection.
  EXPECT_EQ(answer.value.at("message"), os_error_text(testing::kCodes.refused));
  std::vector<std::string> keys;
  for (auto& [key, value] : answer.value.items()) keys.push_back(key);
  // nlohmann's default object keeps its keys sorted, so this list shows that exactly these five
  // keys are present.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"error", "message", "prevmessage", "replace", "update"}));
}

TEST_F(DispatchTest, ATaskWhoseEngineCallThrowsAnswersWithTheErrorText) {
  dispatch("open_file");
  // The flag is set after dispatch, so the task starts normally and the failure comes from inside
  // it once it runs.
  window_->app_throws = true;
  app_->run_tasks();
  auto answers = window_->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Sent::rejected);
  EXPECT_EQ(answers[0].value, json("command open_file failed: no application"));
}

TEST(DispatchDeathTest, CloseEndsTheProcessWithStatusZeroAndNoAnswer) {
  // The threadsafe style runs the test binary again to make the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No fixture: the child process ends without tearing anything down.
  FakeApp app("/nonexistent/quillark");
  auto window = std::make_shared<FakeWindow>(app);
  // If close returned, the child would print its answer count and exit with status 3; passing
  // needs status 0 and nothing on standard error.
  EXPECT_EXIT(
      {
        dispatch_command(shell::Invocation{"close", json{{"anything", json::array()}}, window,
                                           shell::CallId{1}});
        app.run_tasks();
        std::fprintf(stderr, "close returned after %zu answers\n", window->answers().size());
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace quillark
