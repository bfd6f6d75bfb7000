// The install job against a real sshd with the simulated IBM i: what the page
// is sent, what the host is asked to run, and what lands on both disks.
#include "api/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "api/connection.h"
#include "api/output_text.h"
#include "api/ssh_settings.h"
#include "project/progress_blocks.h"
#include "support/connected_host.h"
#include "support/fake_application.h"
#include "support/file_contents.h"
#include "support/native_path.h"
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
using testing::TempFolder;
using testing::write_file;

// The package file name as it lies in bin, as it arrives under /tmp/quillark on the host, and as
// it starts each progress text.
const char* const kPackage = "quillark-7.6.1.savf";

std::string sha256_hex(const fs::path& file) {
  // sha256sum prints 64 hex digits, then the file name. substr keeps only the digest.
  return testing::run_command("sha256sum '" + file.string() + "'").substr(0, 64);
}

class InstallTest : public testing::ConnectedHostTest {
 protected:
  // Most tests use default host options. FullDiskInstallTest passes a small /tmp.
  explicit InstallTest(testing::TestHostOptions options = {}) : options_(std::move(options)) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_host(options_));
    // 300 × 1024 + 17 = 307217 random bytes from seed 42. The extra 17 leave a last 1024-byte
    // block only partly filled.
    package_ = testing::random_bytes(300 * 1024 + 17, 42);
    const fs::path package = dir_.write(fs::path("bin") / kPackage, package_);
    fs::create_directories(dir_.path() / "log");
    // The simulated CPYFRMSTMF refuses a stream file that didn't arrive whole.
    write_file(host_->state() / "expected.sha256", sha256_hex(package));
    // Each later control() call replaces the whole file, so a test that changes one setting
    // repeats "interval" too.
    control({{"interval", 0.2}});
    // Every test starts logged in, so run() finds a session.
    ASSERT_NO_FATAL_FAILURE(log_in());
  }

  void control(const json& settings) {
    // Overwrites control.json. It is not merged with earlier settings.
    write_file(host_->state() / "control.json", settings.dump());
  }

  Result<Installation> run(const std::string& product = "quillark", const json& args = kPageArgs) {
    // Every run reports to window_, so a second run in one test uses its own window to keep the
    // event lists apart.
    return install(app_, window_, InstallRequest::read(product, args));
  }

  std::vector<json> statuses() const { return window_.statuses(); }

  // The texts of the output chunks between two phase events.
  struct Output {
    std::string out, err;
  };
  // Walks the events in order. Collecting starts at the event named from and stops at the first
  // event named to. A to that is never emitted, such as "x", collects to the end.
  Output output_between(const std::string& from, const std::string& to) const {
    Output o;
    bool inside = false;
    for (const auto& e : window_.events()) {
      if (e.name == from) inside = true;
      if (e.name == to) break;
      // Only install-status events carry text. The phase events themselves are skipped.
      if (!inside || e.name != "install-status") continue;
      const json s = json::parse(e.payload);
      // Statuses with update false are whole notices (blocks, the command line, errors, the end),
      // not command output.
      if (!s["update"].get<bool>()) continue;
      (s["error"].get<bool>() ? o.err : o.out) += s["message"].get<std::string>();
    }
    return o;
  }

  testing::TestHostOptions options_;
  TempFolder dir_;
  FakeApplication app_{dir_.path()};
  RecordingWindow window_;
  std::string package_;
};

TEST_F(InstallTest, WholeJob) {
  const Result<Installation> result = run();
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result.value().to_reply_json().dump(), R"({"downloaded":true,"success":true})");

  // Events in the order of the job.
  const auto events = window_.events();
  // The event stream is reduced to a shape. Phase events stay as names, a run of progress texts
  // becomes one "progress", a run of output chunks becomes one "output", and other statuses keep
  // their message text.
  std::vector<std::string> shape;
  for (const auto& e : events) {
    if (e.name != "install-status") {
      // Phase events carry an empty JSON string as payload.
      EXPECT_EQ(e.payload, "\"\"");
      shape.push_back(e.name);
      continue;
    }
    const json s = json::parse(e.payload);
    const std::string m = s["message"];
    // Progress texts start with the package name followed by " - ".
    if (m.starts_with(std::string(kPackage) + " - ")) {
      if (shape.empty() || shape.back() != "progress") shape.push_back("progress");
    } else if (s["update"] && !m.starts_with("<hr>") && !m.starts_with("Command is")) {
      if (shape.back() != "output") shape.push_back("output");
    } else {
      shape.push_back(m);
    }
  }
  // The last entry "" is the closing status with an empty message.
  const std::vector<std::string> expected = {
      "progress",
      "Installing please wait this may take some time\n",
      "This typically takes 5 - 10 mins.\n",
      "install-start",
      kPreparingBlock,
      "output",
      "install-prepare-end",
      kInstallingBlock,
      "Command is > INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH('/www/qlkapp/Quillark') "
      "ADMINPORT(7000) <\n",
      "output",
      "install-command-end",
      "<hr></hr>Install complete<hr></hr>",
      "",
  };
  EXPECT_EQ(shape, expected);

  const auto all = statuses();
  // The first status is the 0% progress, sent as an update with prevmessage equal to message.
  EXPECT_EQ(all.front().dump(), json({{"update", true},
                                      {"error", false},
                                      {"replace", false},
                                      {"message", std::string(kPackage) + " - 0%\n"},
                                      {"prevmessage", std::string(kPackage) + " - 0%\n"}})
                                    .dump());
  // The job ends with an empty notice that has neither update nor error set.
  EXPECT_EQ(all.back(), (json{{"update", false},
                              {"error", false},
                              {"replace", false},
                              {"message", ""},
                              {"prevmessage", ""}}));

  // A first install: nothing to delete yet, shown in red but not counted.
  const Output prepare = output_between("install-start", "install-prepare-end");
  EXPECT_THAT(prepare.out, HasSubstr("crtlib QLKPKGTMP\n"));
  EXPECT_THAT(prepare.out, HasSubstr("CPCA08C: Stream file copied to object.\n"));
  // dltlib INSTBOX fails on a first install. The err text is exactly that one line, yet the job
  // goes on and reports no error at the end.
  EXPECT_EQ(prepare.err, "CPF2110: Library INSTBOX not found.\n");
  const Output installed = output_between("install-prepare-end", "install-command-end");
  // The simulated install command reports its steps. Seeing the last one means it ran to its end.
  EXPECT_THAT(installed.out, HasSubstr("step 6 of 6"));
  EXPECT_EQ(installed.err, "");

  // The seven command lines as the host's shell received them.
  const std::string cd = "cd /tmp/quillark && ";
  // The texts are compared exactly, spacing included, so any change in how a command line is built
  // shows here. Each line runs after a cd into the upload folder. Only the install command is run
  // with "system -s".
  EXPECT_EQ(system_command_lines(*host_),
            (std::vector<std::string>{
                cd + "system -v -q \"crtlib QLKPKGTMP\"\n",
                cd + "system -v  \"clrlib QLKPKGTMP\"\n",
                cd + "system -v -q \"dltlib INSTBOX\"\n",
                cd + "system -v \"CPYFRMSTMF FROMSTMF('/tmp/quillark/quillark-7.6.1.savf') "
                     "TOMBR('/QSYS.LIB/QLKPKGTMP.LIB/QLKPKG.FILE') MBROPT(*REPLACE)\"\n",
                cd + "system -v -q \"RSTLIB SAVLIB(KORVALD) DEV(*SAVF) SAVF(QLKPKGTMP/QLKPKG) "
                     "RSTLIB(INSTBOX)\"\n",
                cd + "system -v -q \"CHGCMD CMD(INSTBOX/QLKINSTALL) PRDLIB(INSTBOX)\"\n",
                cd + "system -s \"INSTBOX/QLKINSTALL LIB(QUILLARK) "
                     "IFSPATH('/www/qlkapp/Quillark') ADMINPORT(7000)\"\n",
            }));

  // The package arrived whole; the job log was saved unchanged.
  EXPECT_TRUE(read_file(host_->remote_tmp() / "quillark" / kPackage) == package_);
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(dir_.path() / "log")) logs.push_back(e.path());
  // Exactly one file in the local log folder, the saved job log.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(testing::is_job_log_name(logs[0].filename().string())) << logs[0];
  const std::string remote_log = read_file(host_->remote_tmp() / "quillark_install.pdf");
  // The host wrote the job log as a PDF.
  EXPECT_TRUE(remote_log.starts_with("%PDF-"));
  // The local copy is byte-equal to the host's file.
  EXPECT_TRUE(read_file(logs[0]) == remote_log);

  // The session stays usable: a second run installs again over the first.
  RecordingWindow again;
  // A new window, so the checks on window_ above are not mixed with the second run's events.
  const Result<Installation> second =
      install(app_, again, InstallRequest::read("quillark", kPageArgs));
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_FALSE(again.statuses().back()["error"].get<bool>());
}

TEST_F(InstallTest, InstallCommandErrorsWarnAndStillSucceed) {
  // errors 3 makes the simulated install report a problem at its third step.
  control({{"interval", 0.2}, {"errors", 3}});
  const Result<Installation> result = run();
  ASSERT_TRUE(result.ok()) << result.error().text;
  // Error output doesn't turn the result into a failure. Only the closing status changes.
  EXPECT_TRUE(result.value().success);
  const Output installed = output_between("install-prepare-end", "install-command-end");
  EXPECT_THAT(installed.err, HasSubstr("CPF9898: Installation step 3 reported a problem.\n"));
  EXPECT_THAT(installed.out, HasSubstr("step 6 of 6"));
  const json last = statuses().back();
  // The closing status then sets error, with a warning text instead of the empty one.
  EXPECT_EQ(last, (json{{"update", false},
                        {"error", true},
                        {"replace", false},
                        {"message", "Warnings or errors durring installation"},
                        {"prevmessage", ""}}));
}

TEST_F(InstallTest, NoJobLogOnTheHost) {
  // joblog false: the host makes no job log.
  control({{"interval", 0}, {"joblog", false}});
  const Result<Installation> result = run();
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_TRUE(result.value().success);
  // Nothing was fetched, so downloaded is false and the log folder stays empty.
  EXPECT_FALSE(result.value().downloaded);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "log"));
  // A host that makes no job log is not reported as an error.
  EXPECT_FALSE(statuses().back()["error"].get<bool>());
}

TEST_F(InstallTest, UploadThatCannotStart) {
  // The folder exists but the user may not write into it.
  fs::create_directory(host_->remote_tmp() / "quillark");
  // Mode 0755 on a folder the test created.
  fs::permissions(host_->remote_tmp() / "quillark",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
  const Result<Installation> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().text, "");
  const auto events = window_.events();
  // Exactly one event: the failure comes before any progress status or phase event.
  ASSERT_EQ(events.size(), 1u);
  const json s = json::parse(events[0].payload);
  EXPECT_TRUE(s["error"].get<bool>());
  EXPECT_FALSE(s["update"].get<bool>());
  // The error is shown as one non-update status starting with "Error: ".
  EXPECT_THAT(s["message"].get<std::string>(), ::testing::StartsWith("Error: "));
  EXPECT_FALSE(fs::exists(host_->state() / "calls.jsonl"));  // no CL command ran
}

TEST_F(InstallTest, NoPackageSendsNothingToTheHost) {
  fs::remove(dir_.path() / "bin" / kPackage);
  const Result<Installation> result = run();
  ASSERT_FALSE(result.ok());
  // The error names the local bin folder where the package was looked for.
  EXPECT_THAT(result.error().text, HasSubstr((dir_.path() / "bin").string()));
  ASSERT_EQ(statuses().size(), 1u);
  // The error text is sent as the only status.
  EXPECT_EQ(statuses()[0]["message"], "Error: " + result.error().text);
  EXPECT_FALSE(fs::exists(host_->remote_tmp() / "quillark"));  // not even mkdir ran
}

TEST_F(InstallTest, UnsafeValuesRefusedBeforeAnythingRuns) {
  json args = kPageArgs;
  // A single quote in the IFS path is refused, and the error names the field.
  args["QUILLARK_IFS"] = "/www/x'; touch /tmp/owned; '";
  const Result<Installation> result = run("quillark", args);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().text, HasSubstr("QUILLARK_IFS"));
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_TRUE(statuses()[0]["error"].get<bool>());

  // A semicolon in the product name is refused as well.
  const Result<Installation> product = run("q;touch /tmp/owned", kPageArgs);
  ASSERT_FALSE(product.ok());
  EXPECT_THAT(product.error().text, HasSubstr("product"));

  // Neither refusal left anything on the host: no folder, no upload and no CL command.
  EXPECT_TRUE(fs::is_empty(host_->remote_tmp()));
  EXPECT_FALSE(fs::exists(host_->state() / "calls.jsonl"));
}

TEST_F(InstallTest, MarkupInOutputIsShownAsText) {
  // Pauses around the bad bytes keep them in a read of their own.
  control({{"interval", 0.5}, {"lines", 1}, {"html", true}, {"invalid_utf8", true}});
  const Result<Installation> result = run();
  ASSERT_TRUE(result.ok()) << result.error().text;
  const Output installed = output_between("install-prepare-end", "install-command-end");
  // The tags appear only escaped, never as markup.
  EXPECT_THAT(installed.out, Not(HasSubstr("<script")));
  EXPECT_THAT(installed.out, Not(HasSubstr("<b>")));
  // Each special character becomes its entity: < as &lt;, > as &gt;, ' as &#39;, & as &amp; and "
  // as &quot;.
  EXPECT_THAT(installed.out,
              HasSubstr("&lt;script&gt;document.title=&#39;owned&#39;&lt;/script&gt;&lt;b&gt;bold"
                        "&lt;/b&gt; &amp; &quot;quoted&quot;\n"));
  // Bytes that aren't UTF-8 are shown as U+FFFD, the rest goes on.
  EXPECT_THAT(installed.out, HasSubstr("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\n"));
  // The output after the bad bytes still arrives.
  EXPECT_THAT(installed.out, HasSubstr("after the bad bytes\n"));
}

TEST_F(InstallTest, LargeOutputOnOneStream) {
  // large asks the host for 5 MiB of output on one stream.
  control({{"interval", 0}, {"large", 5 * 1024 * 1024}});
  const Result<Installation> result = run();
  ASSERT_TRUE(result.ok()) << result.error().text;
  const Output installed = output_between("install-prepare-end", "install-command-end");
  EXPECT_GE(installed.out.size(), 5u * 1024 * 1024);
  // Every status stays at or under 6144 bytes. The 5 MiB reaches the page in many chunks.
  for (const json& s : statuses()) EXPECT_LE(s["message"].get<std::string>().size(), 1024u * 6);
}

TEST_F(InstallTest, ConnectionKilledDuringTheInstallCommand) {
  // sleep 300 keeps the install command running long enough to be cut.
  control({{"interval", 0.2}, {"sleep", 300}});
  // The job runs on its own thread so this thread can watch its events and kill the connection.
  auto job = std::async(std::launch::async, [&] { return run(); });
  // Wait until the install command is running on the host.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 50 ms for up to 60 s until the prepare phase has ended and step 1 of the install
  // command shows in the output. The "x" bound never occurs, so all later output counts.
  while (std::chrono::steady_clock::now() < until) {
    bool running = false;
    for (const auto& e : window_.events()) running |= e.name == "install-prepare-end";
    if (running &&
        output_between("install-prepare-end", "x").out.find("step 1") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Kills the host's session processes, cutting the connection during the install command.
  host_->signal_sessions(SIGKILL);
  // The job must notice the lost connection and answer within 30 s instead of hanging.
  ASSERT_EQ(job.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "no answer after the connection was cut";
  const Result<Installation> result = job.get();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().text, "");
  const json last = statuses().back();
  EXPECT_TRUE(last["error"].get<bool>());
  EXPECT_THAT(last["message"].get<std::string>(), ::testing::StartsWith("Error: "));
  // The install command never ended normally.
  for (const auto& e : window_.events()) EXPECT_NE(e.name, "install-command-end");

  // A fresh connection check works after the lost one.
  EXPECT_FALSE(check_connection(*host_).error);
}

class FullDiskInstallTest : public InstallTest {
 protected:
  // The host's /tmp is limited to 128 KiB, below the 307217-byte package, so the upload runs out
  // of space part way.
  FullDiskInstallTest() : InstallTest(testing::TestHostOptions::with_small_tmp("128k")) {}
};

TEST_F(FullDiskInstallTest, UploadCutShortByAFullDisk) {
  const Result<Installation> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().text, HasSubstr("No space left on device"));
  const auto all = statuses();
  // At least one progress status and the error.
  ASSERT_GE(all.size(), 2u);
  EXPECT_THAT(all.front()["message"].get<std::string>(), ::testing::StartsWith(kPackage));
  const json last = all.back();
  EXPECT_TRUE(last["error"].get<bool>());
  EXPECT_THAT(last["message"].get<std::string>(), HasSubstr("No space left on device"));
  // Only status events: no phase was reached, not even install-start.
  for (const auto& e : window_.events()) EXPECT_EQ(e.name, "install-status");
  EXPECT_FALSE(fs::exists(host_->state() / "calls.jsonl"));
}

TEST_F(InstallTest, AnErrorInAnotherCodePageStillWarns) {
  // The host writes this line in Latin-1, so the byte for ü is not valid UTF-8.
  control({{"interval", 0}, {"latin1_error", "CPF9898: Fehler f\u00fcr Bibliothek QUILLARK."}});
  const Result<Installation> result = run();
  ASSERT_TRUE(result.ok()) << result.error().text;
  const Output installed = output_between("install-prepare-end", "install-command-end");
  // The byte shows as U+FFFD and the rest of the line is kept.
  EXPECT_EQ(installed.err, "CPF9898: Fehler f\xEF\xBF\xBDr Bibliothek QUILLARK.\n");
  // Error output that was not UTF-8 still counts, and the closing status warns.
  EXPECT_EQ(statuses().back(), (json{{"update", false},
                                     {"error", true},
                                     {"replace", false},
                                     {"message", "Warnings or errors durring installation"},
                                     {"prevmessage", ""}}));
}

TEST_F(InstallTest, AJobLogThatCannotBeHadIsToldAndTheInstallStillAnswers) {
  // The status sent when the install command is done. Each case breaks something only after this
  // point, while the job log is handled.
  const std::string complete = "<hr></hr>Install complete<hr></hr>";
  const struct {
    const char* name;
    std::function<void(RecordingWindow&)> arrange;
    std::string reason;
  } cases[] = {
      {"connection cut",
       [&](RecordingWindow& window) {
         window.on_emit = [&](const RecordingWindow::Event& e) {
           // Kills the sessions as soon as the completion status is emitted, between the install
           // command and the job log fetch.
           if (e.payload.find(complete) != std::string::npos) host_->signal_sessions(SIGKILL);
         };
       },
       "the connection to the host was lost"},
      {"transfer stalled",
       [&](RecordingWindow& window) {
         // scp-mode tells the simulated host how to answer the next download. Here it stalls.
         write_file(host_->state() / "scp-mode", "download-stall");
         // Short only for the job log: a busy machine may be slow to start
         // the upload.
         window.on_emit = [&](const RecordingWindow::Event& e) {
           if (e.payload.find(complete) == std::string::npos) return;
           SshTimeouts timeouts;
           // 4000 ms, which the message shows as "4 seconds".
           timeouts.transfer_stall_limit = std::chrono::milliseconds{4000};
           set_ssh_timeouts(timeouts);
         };
       },
       "no data of the transfer has moved for 4 seconds"},
      {"transfer cut short",
       [&](RecordingWindow&) { write_file(host_->state() / "scp-mode", "download-short"); },
       "the host ended the transfer early"},
      {"log folder unusable",
       [&](RecordingWindow&) {
         fs::remove_all(dir_.path() / "log");
         // A plain file where the log folder belongs, so saving fails with the system's
         // not-a-folder error.
         write_file(dir_.path() / "log", "a file, not a folder");
       },
       os_error_text(testing::kCodes.not_folder)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindow window;
    SshTimeouts timeouts;
    // Each case starts from these limits and logs in again, because the case before it may have
    // killed the session or changed the limits.
    timeouts.keepalive_interval = std::chrono::seconds{1};
    set_ssh_timeouts(timeouts);
    ASSERT_NO_FATAL_FAILURE(log_in());
    c.arrange(window);

    const Result<Installation> result =
        install(app_, window, InstallRequest::read("quillark", kPageArgs));
    window.on_emit = nullptr;
    // Restored before any ASSERT, since a failed ASSERT returns at once and would leave the limits
    // and scp-mode for the next case and later tests.
    set_ssh_timeouts(SshTimeouts{});
    fs::remove(host_->state() / "scp-mode");

    ASSERT_TRUE(result.ok()) << result.error().text;
    // The install still counts as a success. Only downloaded is false.
    EXPECT_EQ(result.value().to_reply_json().dump(), R"({"downloaded":false,"success":true})");
    const auto all = window.statuses();
    ASSERT_GE(all.size(), 3u);
    // The completion notice comes third from last, then the job log error, then the empty closing
    // status.
    EXPECT_EQ(all[all.size() - 3]["message"], complete);
    const json told = all[all.size() - 2];
    EXPECT_TRUE(told["error"].get<bool>());
    EXPECT_THAT(told["message"].get<std::string>(),
                ::testing::StartsWith("Error: The job log could not be fetched or saved: "));
    EXPECT_THAT(told["message"].get<std::string>(), HasSubstr(c.reason));
    EXPECT_EQ(all.back()["message"], "");
    // In the folder case the log path is a file, so emptiness is checked only when it is a folder.
    // No partial log may be left behind.
    if (fs::is_directory(dir_.path() / "log")) {
      EXPECT_TRUE(fs::is_empty(dir_.path() / "log"));
    }
  }
}

TEST_F(InstallTest, AFolderThatCannotBeCreatedIsNamedWithTheHostsReason) {
  // A file where the upload folder should be, so mkdir on the host fails.
  write_file(host_->remote_tmp() / "quillark", "a file where the folder should be");
  const Result<Installation> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(
      result.error().text,
      ::testing::StartsWith("Could not create the folder /tmp/quillark on the host: mkdir: "));
  EXPECT_THAT(result.error().text, HasSubstr("File exists"));
  ASSERT_EQ(statuses().size(), 1u);
  // The status carries the error text HTML-escaped.
  EXPECT_EQ(statuses()[0]["message"], "Error: " + html_escape(result.error().text));
  // No CL command ran after the failed mkdir.
  EXPECT_FALSE(fs::exists(host_->state() / "calls.jsonl"));
}

}  // namespace
}  // namespace quillark
