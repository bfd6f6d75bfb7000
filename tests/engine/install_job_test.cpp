/*
 * Runs run_install_job against a scripted host and checks everything it says and asks.
 * ScriptedHost supplies RemoteSteps lambdas that record each request and return results a test can
 * set. Job bundles a temporary folder holding a package in bin/, a fake application rooted there,
 * a recording window and that host. The tests compare the exact event sequence, the commands and
 * paths sent to the host, and each error road: refused values, a missing package, failed upload,
 * mkdir, batches and job log fetch. They also pin the fixed command lines, the spinner blocks, the
 * job log's name and the cleanup of leftover temporary logs.
 */
#include "api/install_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "api/install_log.h"
#include "api/output_text.h"
#include "api/ssh_error.h"
#include "project/progress_blocks.h"
#include "support/fake_application.h"
#include "support/file_contents.h"
#include "support/native_path.h"
#include "support/page_args.h"
#include "support/recording_window.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeApplication;
using testing::kPageArgs;
using testing::RecordingWindow;
using SentEvent = testing::RecordingWindow::Event;
using testing::TempFolder;

// Builds an expected install-status event with the job's own Status serializer, so tests compare
// whole payloads. prev is the text a progress line replaces and is empty otherwise.
SentEvent status(bool update, bool error, bool replace, std::string message,
                 std::string prev = "") {
  const Status sent{.update = update,
                    .error = error,
                    .replace = replace,
                    .message = message,
                    .prevmessage = prev};
  return {"install-status", sent.to_event_json()};
}
// Phase markers carry an empty JSON string as their payload.
SentEvent phase(const char* name) {
  return {name, "\"\""};
}

// Remote steps that play a scripted host and record what the job asked of it.
struct ScriptedHost {
  // Each record vector keeps one kind of request in call order; the result fields below are what
  // the job gets back and can be set per test.
  std::vector<std::string> waited;
  struct Upload {
    std::string name;
    fs::path local;
    std::string remote;
  };
  std::vector<Upload> uploads;
  std::vector<std::pair<std::vector<std::string>, std::string>> batches;
  std::vector<std::pair<fs::path, std::string>> downloads;

  Outcome mkdir_result = Ok{};
  Outcome upload_result = Ok{};
  // One entry per command batch, preparation first. true stands for a batch that reported errors
  // and an Error for one that failed; batches past the list get false.
  std::vector<Result<bool>> batch_results{false, false};
  Result<bool> download_result = true;

  // The lambdas capture this, so the ScriptedHost must outlive the RemoteSteps it returns.
  RemoteSteps steps() {
    RemoteSteps s;
    s.run_and_wait = [this](const std::string& line) {
      waited.push_back(line);
      return mkdir_result;
    };
    // The call is recorded before the result is checked, so a failed upload still shows. A
    // successful one writes the first two events of a run: 0%, then 100% replacing 99%.
    s.upload_package = [this](const std::string& name, const fs::path& local,
                              const std::string& remote, Window& window) -> Outcome {
      uploads.push_back({name, local, remote});
      if (!upload_result) return upload_result;
      InstallLog log(window);
      log.first_progress(name + " - 0%\n");
      log.progress(name + " - 100%\n", name + " - 99%\n");
      return Ok{};
    };
    s.run_commands = [this](Window& window, const std::vector<std::string>& commands,
                            const std::string& folder) -> Result<bool> {
      // n is this batch's index, so its output line "out 0" or "out 1" shows in the events which
      // batch produced it.
      const size_t n = batches.size();
      batches.push_back({commands, folder});
      InstallLog(window).output("out " + std::to_string(n), Stream::standard_output);
      return n < batch_results.size() ? batch_results[n] : Result<bool>(false);
    };
    s.download_file = [this](const fs::path& local, const std::string& remote) {
      downloads.push_back({local, remote});
      return download_result;
    };
    return s;
  }
};

// dir is declared first because app is built from its path. The constructor puts the package into
// bin/, where the job looks for it.
struct Job {
  TempFolder dir;
  FakeApplication app{dir.path()};
  RecordingWindow window;
  ScriptedHost host;

  Job() { dir.write("bin/quillark-7.6.1.savf", "package"); }

  // Parses the product and page arguments as the job receives them and runs the job against the
  // scripted host.
  Result<Installation> run(const std::string& product = "quillark", const json& args = kPageArgs) {
    return run_install_job(host.steps(), app, window, InstallRequest::read(product, args));
  }
};

// There are six preparation lines, each ending in a line feed, and the upload folder and file name
// appear only in the CPYFRMSTMF line. The install line puts library, folder and port into LIB,
// IFSPATH and ADMINPORT, with the folder between single quotes.
TEST(InstallJob, CommandLinesByteForByte) {
  const auto batch = preparation_batch("/tmp/quillark", "quillark-7.6.1.savf");
  const std::vector<std::string> expected = {
      "system -v -q \"crtlib QLKPKGTMP\"\n",
      "system -v  \"clrlib QLKPKGTMP\"\n",
      "system -v -q \"dltlib INSTBOX\"\n",
      "system -v \"CPYFRMSTMF FROMSTMF('/tmp/quillark/quillark-7.6.1.savf') "
      "TOMBR('/QSYS.LIB/QLKPKGTMP.LIB/QLKPKG.FILE') MBROPT(*REPLACE)\"\n",
      "system -v -q \"RSTLIB SAVLIB(KORVALD) DEV(*SAVF) SAVF(QLKPKGTMP/QLKPKG) RSTLIB(INSTBOX)\"\n",
      "system -v -q \"CHGCMD CMD(INSTBOX/QLKINSTALL) PRDLIB(INSTBOX)\"\n",
  };
  EXPECT_EQ(batch, expected);

  const std::string install = install_command_line({"QUILLARK", "/www/qlkapp/Quillark", "7000"});
  EXPECT_EQ(install,
            "system -s \"INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH('/www/qlkapp/Quillark') "
            "ADMINPORT(7000)\"\n");
}

// The page finds these in its log by their exact text: written out here, not
// read from the file the engine is built with.
TEST(InstallJob, SpinnerBlocksByteForByte) {
  // Adjacent raw literals join into one string; the two blocks differ only in their word.
  const std::string preparing =
      R"(<hr></hr><div class="hbox"><div>Preparing</div><div class="install-spinner )"
      R"(padding-left-10"><div style="font-size:4px;" class="spinner"></div></div></div><hr></hr>)";
  const std::string installing =
      R"(<hr></hr><div class="hbox"><div>Installing</div><div class="install-spinner )"
      R"(padding-left-10"><div style="font-size:4px;" class="spinner"></div></div></div><hr></hr>)";
  EXPECT_EQ(kPreparingBlock, preparing);
  EXPECT_EQ(kInstallingBlock, installing);
}

// The expected order is: upload progress, the two waiting notices, then for each batch its start
// phase, its block, its output and its end phase. The install command is echoed between > and <.
// Last come the completion line and a final status with no warning.
TEST(InstallJob, SuccessfulJobEventsInOrder) {
  Job job;
  const Result<Installation> result = job.run();
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_TRUE(result.value().success);
  EXPECT_TRUE(result.value().downloaded);

  const std::vector<SentEvent> expected = {
      status(true, false, false, "quillark-7.6.1.savf - 0%\n", "quillark-7.6.1.savf - 0%\n"),
      status(false, false, true, "quillark-7.6.1.savf - 100%\n", "quillark-7.6.1.savf - 99%\n"),
      status(false, false, false, "Installing please wait this may take some time\n"),
      status(false, false, false, "This typically takes 5 - 10 mins.\n"),
      phase("install-start"),
      status(true, false, false, kPreparingBlock),
      status(true, false, false, "out 0"),
      phase("install-prepare-end"),
      status(true, false, false, kInstallingBlock),
      status(true, false, false,
             "Command is > INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH('/www/qlkapp/Quillark') "
             "ADMINPORT(7000) <\n"),
      status(true, false, false, "out 1"),
      phase("install-command-end"),
      status(true, false, false, "<hr></hr>Install complete<hr></hr>"),
      status(false, false, false, ""),
  };
  EXPECT_EQ(job.window.events(), expected);

  // The folder made, the upload target and the batches' working folder are all /tmp/ plus the
  // product. The job log is fetched from /tmp/quillark_install.pdf into the log folder beside bin.
  EXPECT_EQ(job.host.waited, std::vector<std::string>{"mkdir -p /tmp/quillark"});
  ASSERT_EQ(job.host.uploads.size(), 1u);
  EXPECT_EQ(job.host.uploads[0].name, "quillark-7.6.1.savf");
  EXPECT_EQ(job.host.uploads[0].local, job.dir.path() / "bin" / "quillark-7.6.1.savf");
  EXPECT_EQ(job.host.uploads[0].remote, "/tmp/quillark/quillark-7.6.1.savf");
  ASSERT_EQ(job.host.batches.size(), 2u);
  EXPECT_EQ(job.host.batches[0].first, preparation_batch("/tmp/quillark", "quillark-7.6.1.savf"));
  EXPECT_EQ(job.host.batches[0].second, "/tmp/quillark");
  EXPECT_EQ(
      job.host.batches[1].first,
      std::vector<std::string>{install_command_line({"QUILLARK", "/www/qlkapp/Quillark", "7000"})});
  ASSERT_EQ(job.host.downloads.size(), 1u);
  EXPECT_EQ(job.host.downloads[0].second, "/tmp/quillark_install.pdf");
  const fs::path local = job.host.downloads[0].first;
  EXPECT_EQ(local.parent_path(), job.dir.path() / "log");
  EXPECT_TRUE(testing::is_job_log_name(local.filename().string())) << local;
}

// An install batch that reported errors turns the final status red with a warning, yet success
// stays true. A download answering false only clears downloaded.
TEST(InstallJob, InstallCommandErrorsWarnButSucceed) {
  Job job;
  job.host.batch_results = {true, true};
  job.host.download_result = false;
  const Result<Installation> result = job.run();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().success);
  EXPECT_FALSE(result.value().downloaded);
  EXPECT_EQ(job.window.events().back(),
            status(false, true, false, "Warnings or errors durring installation"));
}

// Only the install batch's flag decides the warning: a preparation batch that reported errors
// still ends with the plain empty status.
TEST(InstallJob, PreparationErrorsDoNotCount) {
  Job job;
  job.host.batch_results = {true, false};
  ASSERT_TRUE(job.run().ok());
  EXPECT_EQ(job.window.events().back(), status(false, false, false, ""));
}

// A missing port reads as null, a number as its digits, and blanks are trimmed from the folder's
// ends. With an empty product the folder is /tmp/, so the upload path gets a doubled slash, as
// checked after the loop.
TEST(InstallJob, ArgumentsAsTheRuleReadsThem) {
  struct Case {
    const char* name;
    std::string product;
    json args;
    const char* folder;
    const char* install_line;
  } const cases[] = {
      {"port missing",
       "quillark",
       {{"QUILLARK_LIBL", "Q"}, {"QUILLARK_IFS", "/i"}},
       "/tmp/quillark",
       "system -s \"INSTBOX/QLKINSTALL LIB(Q) IFSPATH('/i') ADMINPORT(null)\"\n"},
      {"port as number, blanks trimmed",
       "quillark",
       {{"QUILLARK_LIBL", "Q"}, {"QUILLARK_IFS", "  /my dir  "}, {"QUILLARK_SERVER_PORT", 7000}},
       "/tmp/quillark",
       "system -s \"INSTBOX/QLKINSTALL LIB(Q) IFSPATH('/my dir') ADMINPORT(7000)\"\n"},
      {"empty product", "", kPageArgs, "/tmp/",
       "system -s \"INSTBOX/QLKINSTALL LIB(QUILLARK) IFSPATH('/www/qlkapp/Quillark') "
       "ADMINPORT(7000)\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    ASSERT_TRUE(job.run(c.product, c.args).ok());
    EXPECT_EQ(job.host.waited[0], std::string("mkdir -p ") + c.folder);
    EXPECT_EQ(job.host.batches[0].second, c.folder);
    EXPECT_EQ(job.host.batches[1].first[0], c.install_line);
  }
  // Element 3 of the preparation batch is the copy line, the one that names the uploaded file's
  // path.
  Job empty;
  ASSERT_TRUE(empty.run("", kPageArgs).ok());
  EXPECT_NE(empty.host.batches[0].first[3].find("FROMSTMF('/tmp//quillark-7.6.1.savf')"),
            std::string::npos);
  EXPECT_EQ(empty.host.uploads[0].remote, "/tmp//quillark-7.6.1.savf");
}

// The job ended on its error road: only the red line was sent, then the rejection.
void expect_refused(const Job& job, const Result<Installation>& result, const std::string& message,
                    const std::string& text) {
  // An ASSERT in a helper returns only from the helper, and the caller goes on. The window's last
  // event is the red line passed as message, while the result keeps its own text.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, text);
  EXPECT_EQ(job.window.events().back(), status(false, true, false, message));
}

// The ssh error's result text carries its session code, while the window shows only the message.
// The folder was made (one mkdir), but nothing after the upload ran.
TEST(InstallJob, UploadThatCannotStart) {
  Job job;
  job.host.upload_result = ssh_error(-28, "failed to send file");
  const auto result = job.run();
  expect_refused(job, result, "Error: failed to send file", "[Session(-28)] failed to send file");
  EXPECT_EQ(job.window.events().size(), 1u);
  EXPECT_EQ(job.host.waited.size(), 1u);
  EXPECT_TRUE(job.host.batches.empty());
  EXPECT_TRUE(job.host.downloads.empty());
}

// An Error with two texts: the first becomes the result's text, the second is shown in the window,
// escaped so that <x> arrives as &lt;x&gt;.
TEST(InstallJob, HostErrorTextShownAsText) {
  Job job;
  job.host.upload_result = Error{"scp: /tmp/<x>", "scp: /tmp/<x>: No space left"};
  expect_refused(job, job.run(), "Error: scp: /tmp/&lt;x&gt;: No space left", "scp: /tmp/<x>");
}

// Without a .savf in bin the job stops before even the mkdir, and the message names the folder it
// searched.
TEST(InstallJob, NothingReachesTheHostWithoutAPackage) {
  Job job;
  fs::remove(job.dir.path() / "bin" / "quillark-7.6.1.savf");
  const auto result = job.run();
  const std::string text =
      "No package file (.savf) found in the bin folder " + (job.dir.path() / "bin").string() + ".";
  expect_refused(job, result, "Error: " + text, text);
  EXPECT_EQ(job.window.events().size(), 1u);
  EXPECT_TRUE(job.host.waited.empty());
  EXPECT_TRUE(job.host.uploads.empty());
}

// The product and the three values are checked before any remote step, so each case sends one red
// event and no mkdir.
TEST(InstallJob, UnsafeValuesRefusedBeforeAnythingRuns) {
  struct Case {
    std::string product;
    json args;
    const char* text;
  } const cases[] = {
      {"quillark",
       {{"QUILLARK_LIBL", "Q; rm -rf /"}, {"QUILLARK_IFS", "/i"}, {"QUILLARK_SERVER_PORT", 1}},
       "The library (QUILLARK_LIBL) must not contain the character ;."},
      {"quillark",
       {{"QUILLARK_LIBL", "Q"}, {"QUILLARK_IFS", "C:\\x"}, {"QUILLARK_SERVER_PORT", 1}},
       "The IFS folder (QUILLARK_IFS) must not contain the character \\."},
      {"quillark",
       {{"QUILLARK_LIBL", "Q"}, {"QUILLARK_IFS", "/i"}, {"QUILLARK_SERVER_PORT", "1 2"}},
       "The admin server port (QUILLARK_SERVER_PORT) must not contain white space."},
      {"q`id`", kPageArgs, "The product name must not contain the character `."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Job job;
    const auto result = job.run(c.product, c.args);
    expect_refused(job, result, std::string("Error: ") + c.text, c.text);
    EXPECT_EQ(job.window.events().size(), 1u);
    EXPECT_TRUE(job.host.waited.empty());
  }
}

TEST(InstallJob, FailuresLaterInTheJobEndItWithAnError) {
  {
    Job job;
    job.host.mkdir_result = Error{"connection lost"};
    // A failed mkdir is reported with the folder's path and stops the job before the upload.
    expect_refused(job, job.run(),
                   "Error: Could not create the folder /tmp/quillark on the host: connection lost",
                   "Could not create the folder /tmp/quillark on the host: connection lost");
    EXPECT_TRUE(job.host.uploads.empty());
  }
  // An Error from either batch ends the job: no later batch runs and no job log is fetched, unlike
  // a true flag, which only warns.
  for (size_t failing : {0u, 1u}) {
    SCOPED_TRACE(failing);
    Job job;
    job.host.batch_results = {false, false};
    job.host.batch_results[failing] = Error{"The connection to the host was lost."};
    expect_refused(job, job.run(), "Error: The connection to the host was lost.",
                   "The connection to the host was lost.");
    EXPECT_EQ(job.host.batches.size(), failing + 1);
    EXPECT_TRUE(job.host.downloads.empty());
  }
}

// After the install command, a failed job log fetch is a red line between the completion line and
// the final status, escaped like any host text. The answer is still success, with downloaded
// false.
TEST(InstallJob, AJobLogThatCannotBeHadIsToldAndTheJobAnswers) {
  // The install command has run by then: the job answers normally.
  for (const bool had_error : {false, true}) {
    SCOPED_TRACE(had_error);
    Job job;
    job.host.batch_results = {false, had_error};
    job.host.download_result = Error{"the connection to the host was lost (<reset>)"};
    const Result<Installation> result = job.run();
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result.value().to_reply_json().dump(), R"({"downloaded":false,"success":true})");
    const auto events = job.window.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3],
              status(true, false, false, "<hr></hr>Install complete<hr></hr>"));
    EXPECT_EQ(events[events.size() - 2],
              status(false, true, false,
                     "Error: The job log could not be fetched or saved: the connection to the "
                     "host was lost (&lt;reset&gt;)"));
    EXPECT_EQ(events.back(), status(false, had_error, false,
                                    had_error ? "Warnings or errors durring installation" : ""));
  }
}

// Values reach the check as typed: a line feed (even a trailing one), a tab, a double quote or a
// backslash is named as itself. The window gets the message through html_escape.
TEST(InstallJob, ValuesAreRefusedNamingTheCharacterAsTyped) {
  const struct {
    const char* key;
    const char* value;
    const char* message;
  } cases[] = {
      {"QUILLARK_IFS", "/www/a\nb", "The IFS folder (QUILLARK_IFS) must not contain a line feed."},
      {"QUILLARK_IFS", "/www/ab\n", "The IFS folder (QUILLARK_IFS) must not contain a line feed."},
      {"QUILLARK_LIBL", "QLK\tX", "The library (QUILLARK_LIBL) must not contain a tab."},
      {"QUILLARK_IFS", "/www/a\"b",
       "The IFS folder (QUILLARK_IFS) must not contain the character \"."},
      {"QUILLARK_SERVER_PORT", "70\"00",
       "The admin server port (QUILLARK_SERVER_PORT) must not contain the character \"."},
      {"QUILLARK_IFS", "C:\\x", "The IFS folder (QUILLARK_IFS) must not contain the character \\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Job job;
    json args = kPageArgs;
    args[c.key] = c.value;
    expect_refused(job, job.run("quillark", args), std::string("Error: ") + html_escape(c.message),
                   c.message);
    EXPECT_TRUE(job.host.waited.empty());
  }
  // Blanks around a value are still trimmed, not refused.
  Job job;
  json args = kPageArgs;
  // A leading blank and a trailing no-break space are trimmed, so the library reads QUILLARK and
  // the job succeeds.
  args["QUILLARK_LIBL"] = " QUILLARK\u00a0";
  EXPECT_TRUE(job.run("quillark", args).ok());
}

TEST(InstallJob, TemporaryJobLogsLeftByAnEarlierRunGoBeforeTheDownload) {
  // A program ended during a download leaves "." + the job log's name + "."
  // + six letters or digits. Only that form goes.
  struct Entry {
    const char* name;
    bool removed;
  } const entries[] = {
      {".joblog-20260101-120000.pdf.AbC123", true},
      {".joblog-20261231-235959.pdf.zzzzzz", true},
      {"joblog-20260101-120000.pdf", false},
      {".joblog-20260101-120000.pdf", false},
      {".joblog-20260101-120000.pdf.AbC12", false},
      {".joblog-20260101-120000.pdf.AbC1234", false},
      {".joblog-20260101-120000.pdf.AbC-23", false},
      {".joblog-2026010-120000.pdf.AbC123", false},
      {".joblog-20260101-120003.PDF.AbC123", false},  // a name of its own: Windows ignores case
      {".notes.pdf.AbC123", false},
      {"x.joblog-20260101-120000.pdf.AbC123", false},
  };
  // An entry is removed only in the exact form. Five or seven trailing characters, a hyphen among
  // them, a seven-digit date, upper-case PDF, another stem, or a prefix before the dot all keep
  // it.
  Job job;
  const fs::path log = job.dir.path() / "log";
  for (const Entry& e : entries) job.dir.write(fs::path("log") / e.name, "left");
  // A folder of that form stays.
  fs::create_directories(log / ".joblog-20260101-120002.pdf.Folder");
#ifndef _WIN32
  // A link of that form goes itself; what it points to stays.
  const fs::path outside = job.dir.write("outside.pdf", "keep");
  // The link's target lies outside the log folder and is read back after the job to show it
  // survived.
  fs::create_symlink(outside, log / ".joblog-20260101-120001.pdf.Link01");
#endif
  std::vector<std::string> left_at_download;
  RemoteSteps steps = job.host.steps();
  // This download step lists the log folder instead of fetching, so the listing shows what the
  // cleanup left before the download began.
  steps.download_file = [&](const fs::path&, const std::string&) -> Result<bool> {
    for (const auto& entry : fs::directory_iterator(log)) {
      left_at_download.push_back(entry.path().filename().string());
    }
    return true;
  };

  ASSERT_TRUE(
      run_install_job(steps, job.app, job.window, InstallRequest::read("quillark", kPageArgs))
          .ok());

  // The folder of that form and every entry not marked removed remain. directory_iterator's order
  // is unspecified, hence the unordered match.
  std::vector<std::string> expected = {".joblog-20260101-120002.pdf.Folder"};
  for (const Entry& e : entries) {
    if (!e.removed) expected.push_back(e.name);
  }
  EXPECT_THAT(left_at_download, ::testing::UnorderedElementsAreArray(expected));
#ifndef _WIN32
  EXPECT_EQ(testing::read_file(outside), "keep");
#endif
}

TEST(InstallJob, JobLogFileNameInLocalTime) {
  {
    // POSIX TZ counts offsets west of UTC as positive, so UTC-2 is two hours ahead. The timestamp
    // is one second before midnight UTC, so the local name shows 01:59:59 of the next day.
    testing::ScopedEnv tz("TZ", "UTC-2");  // two hours east of UTC
    // tzset makes the C library read the changed TZ before the name is formed.
    tzset();
    EXPECT_EQ(job_log_file_name(1'767'225'599), "joblog-20260101-015959.pdf");
  }
  // Called again once the scope has closed, so the C library rereads TZ as it then stands.
  tzset();
}

}  // namespace
}  // namespace quillark
