// One job at a time: what an install that may not start tells the page. The
// refusal comes before any step, so no host is needed.
#include "api/job_slot.h"

#include <gtest/gtest.h>

#include "api/install.h"
#include "support/fake_application.h"
#include "support/page_args.h"
#include "support/recording_window.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {
using testing::FakeApplication;
using testing::RecordingWindow;
using testing::TempFolder;

TEST(JobSlot, AnInstallRefusedBesideAnotherJob) {
  struct Case {
    const char* name;
    JobKind running;
    const char* text;
    bool red_line;  // a running install owns the page's log: nothing is sent
  } const cases[] = {
      {"connection check", JobKind::connection_check,
       "A connection check is running: wait for it to end.", true},
      {"install", JobKind::install, "An installation is already running: wait for it to end.",
       false},
  };
  TempFolder dir;
  FakeApplication app(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<JobClaim> running = claim_job(c.running);
    ASSERT_TRUE(running.ok());
    RecordingWindow window;

    const Result<Installation> refused =
        install(app, window, InstallRequest::read("quillark", testing::kPageArgs));

    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text, c.text);
    const auto events = window.events();
    if (!c.red_line) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "install-status");
    EXPECT_EQ(events[0].payload, std::string(R"({"update":false,"error":true,"replace":false,)") +
                                     R"("message":"Error: A connection check is running: wait )" +
                                     R"(for it to end.","prevmessage":""})");
  }
  // Both claims are given back: an install may start again.
  EXPECT_TRUE(claim_job(JobKind::install).ok());
}

}  // namespace
}  // namespace quillark
