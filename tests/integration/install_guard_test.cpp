// What a script in the page could do to a running install, and package files
// whose names try to reach the page or the host's shell: against the test
// host with the simulated IBM i.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <stdexcept>

#include "api/connection.h"
#include "api/install.h"
#include "api/manual.h"
#include "api/output_text.h"
#include "api/resources.h"
#include "support/connected_host.h"
#include "support/fake_application.h"
#include "support/file_contents.h"
#include "support/page_args.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::check_connection;
using testing::FakeApplication;
using ::testing::HasSubstr;
using testing::kPageArgs;
using ::testing::Not;
using testing::read_file;
using testing::RecordingWindow;
using testing::system_command_lines;
using testing::TempFolder;
using testing::TestHost;

class InstallGuardTest : public testing::ConnectedHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_host());
    fs::create_directories(dir_.path() / "log");
    std::ofstream(host_->state() / "control.json") << R"({"interval": 0})";
  }

  fs::path put_package(const std::string& name) {
    return dir_.write(fs::path("bin") / name, std::string(10000, 'k'));
  }
  Result<Installation> install_on(RecordingWindow& window) {
    return install(app_, window, InstallRequest::read("quillark", kPageArgs));
  }

  TempFolder dir_;
  FakeApplication app_{dir_.path()};
  RecordingWindow window_;
};

// --- one job at a time -------------------------------------------------------

TEST_F(InstallGuardTest, ACheckOrASecondInstallDuringAnInstallIsRefusedAndTheInstallGoesOn) {
  put_package("quillark-7.6.1.savf");
  ASSERT_NO_FATAL_FAILURE(log_in());
  TestHost other;
  ASSERT_EQ(other.failure(), "");

  // While the install stands between its two batches, a script calls
  // verify_connection (to another host), install, install_manuel and
  // get_version from other threads.
  Status check;
  Result<Installation> second = Error{"not called"};
  RecordingWindow second_window, manual_window;
  std::string version;
  window_.on_emit = [&](const RecordingWindow::Event& e) {
    if (e.name != "install-prepare-end") return;
    check = std::async(std::launch::async, [&] { return check_connection(other); }).get();
    second = std::async(std::launch::async, [&] { return install_on(second_window); }).get();
    std::async(std::launch::async, [&] {
      install_manuel(app_, manual_window, InstallRequest::read("quillark", kPageArgs));
      version = get_version(app_);
    }).get();
  };

  const Result<Installation> first = install_on(window_);

  EXPECT_TRUE(check.error);
  EXPECT_THAT(check.message, HasSubstr("installation is running"));
  ASSERT_FALSE(second.ok());
  EXPECT_THAT(second.error().text, HasSubstr("already running"));
  EXPECT_TRUE(second_window.events().empty());
  EXPECT_EQ(manual_window.statuses().size(), 1u);
  EXPECT_EQ(version, "7.6.1");

  // The first install ran to its end on its own host; the other host was
  // never spoken to.
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_TRUE(first.value().downloaded);
  EXPECT_FALSE(window_.statuses().back()["error"].get<bool>());
  const std::vector<std::string> lines = system_command_lines(*host_);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_THAT(lines.back(), HasSubstr("INSTBOX/QLKINSTALL"));
  EXPECT_FALSE(fs::exists(other.state() / "calls.jsonl"));
  EXPECT_THAT(other.log(), Not(HasSubstr("Connection from")));
  EXPECT_THAT(read_file(data_home_.known_hosts()), Not(HasSubstr(other.address() + " ")));

  // Once it has ended, both commands are free again.
  EXPECT_FALSE(check_connection(other).error);
  ASSERT_NO_FATAL_FAILURE(log_in());
  RecordingWindow again;
  EXPECT_TRUE(install_on(again).ok());
}

TEST_F(InstallGuardTest, AnInstallThatEndsInAnErrorOrAnExceptionFreesTheSession) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  // No package: an error answer.
  EXPECT_THAT(install_on(window_).error().text, HasSubstr("No package file"));
  // A page that fails while the job reports.
  put_package("quillark-7.6.1.savf");
  RecordingWindow failing;
  failing.on_emit = [](const RecordingWindow::Event&) { throw std::runtime_error("page gone"); };
  EXPECT_THROW(install_on(failing), std::runtime_error);

  ASSERT_NO_FATAL_FAILURE(log_in());
  RecordingWindow last;
  const Result<Installation> result = install_on(last);
  EXPECT_TRUE(result.ok()) << result.error().text;
}

// --- package file names ------------------------------------------------------

TEST_F(InstallGuardTest, MarkupInThePackageNameIsShownAsText) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows file name can't hold < or >";
#endif
  const std::string name = "QX-<img src=x onerror=alert(document.title)>.savf";
  put_package(name);
  ASSERT_NO_FATAL_FAILURE(log_in());

  const Result<Installation> result = install_on(window_);

  ASSERT_TRUE(result.ok()) << result.error().text;
  const std::string shown = "QX-&lt;img src=x onerror=alert(document.title)&gt;.savf";
  const auto statuses = window_.statuses();
  EXPECT_EQ(statuses.front()["message"], shown + " - 0%\n");
  EXPECT_EQ(statuses.front()["prevmessage"], shown + " - 0%\n");
  bool replaced = false;
  for (const json& s : statuses) {
    EXPECT_THAT(s["message"].get<std::string>(), Not(HasSubstr("<img")));
    EXPECT_THAT(s["prevmessage"].get<std::string>(), Not(HasSubstr("<img")));
    if (s["replace"].get<bool>()) {
      replaced = true;
      EXPECT_THAT(s["message"].get<std::string>(), ::testing::StartsWith(shown + " - "));
    }
  }
  EXPECT_TRUE(replaced);
  // The file itself arrived under its own name.
  EXPECT_TRUE(fs::exists(host_->remote_tmp() / "quillark" / name));
}

TEST_F(InstallGuardTest, PackageNamesThatCouldChangeACommandAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::string name;
    std::string refused;
  };
  const Case cases[] = {
      {"QX-$(touch PWNED).savf", "the character $"},
      {"QX-`touch PWNED`.savf", "the character `"},
      {"QX-'x'.savf", "the character '"},
      {"QX-a\\b.savf", "the character \\"},
      {"QX-a\nC0644 1 b.savf", "a line feed"},
      {"QX-a\tb.savf", "a tab"},
  };
  ASSERT_NO_FATAL_FAILURE(log_in());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Windows file names hold none of these: no such package can be there.
    if (c.name.find_first_of("\\\n\t") != std::string::npos) continue;
#endif
    fs::remove_all(dir_.path() / "bin");
    put_package(c.name);
    RecordingWindow window;

    const Result<Installation> result = install_on(window);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text,
              "The name of the package file " + c.name + " must not contain " + c.refused + ".");
    const auto statuses = window.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0]["error"].get<bool>());
    EXPECT_FALSE(statuses[0]["update"].get<bool>());
    EXPECT_EQ(statuses[0]["message"], "Error: " + html_escape(result.error().text));
  }
  // Nothing reached the host: no folder, no upload, no command.
  EXPECT_TRUE(fs::is_empty(host_->remote_tmp()));
  EXPECT_FALSE(fs::exists(host_->state() / "calls.jsonl"));
}

}  // namespace
}  // namespace quillark
