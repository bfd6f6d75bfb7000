#include "api/job_log_viewer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_application.h"
#include "support/native_path.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {
namespace fs = std::filesystem;
using testing::FakeApplication;
using testing::TempFolder;

void written_at(const fs::path& file, long long seconds) {
  fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
                                std::chrono::seconds(seconds))));
}

TEST(JobLogViewer, NoJobLogOpensNothing) {
  TempFolder dir;
  dir.write("log/joblog.txt");
  FakeApplication app(dir.path());
  open_file(app);
  EXPECT_TRUE(app.opened.empty());
  EXPECT_TRUE(app.presented.empty());
}

TEST(JobLogViewer, OpensTheNewestLog) {
  TempFolder dir;
  written_at(dir.write("my logs/log/joblog-20260101-120100.pdf"), 1'767'268'860);
  written_at(dir.write("my logs/log/joblog-20260101-120000.pdf"), 1'767'268'800);
  FakeApplication app(testing::resource_form(dir.path() / "my logs"));
  open_file(app);
  ASSERT_EQ(app.opened.size(), 1u);
  const WindowRequest& r = app.opened[0];
  EXPECT_EQ(r.label, "label");
  EXPECT_EQ(r.title, "joblog-20260101-120100.pdf");
#ifdef _WIN32
  EXPECT_EQ(r.url, testing::job_log_address_of(testing::resource_form(dir.path()) / "my logs" /
                                               "log" / "joblog-20260101-120100.pdf"));
#else
  EXPECT_EQ(r.url, "file://" + dir.path().string() + "/my%20logs/log/joblog-20260101-120100.pdf");
#endif
  EXPECT_EQ(r.width, 1024.0);
  EXPECT_EQ(r.height, 800.0);
  EXPECT_TRUE(app.presented.empty());
}

TEST(JobLogViewer, SecondCallWhileOpenShowsTheNewestInThatWindow) {
  TempFolder dir;
  written_at(dir.write("log/joblog-1.pdf"), 1'767'268'800);
  FakeApplication app(dir.path());
  open_file(app);
  written_at(dir.write("log/joblog-2.pdf"), 1'767'268'900);
  open_file(app);
  ASSERT_EQ(app.presented.size(), 1u);
  EXPECT_EQ(app.presented[0].label, "label");
  EXPECT_EQ(app.presented[0].title, "joblog-2.pdf");
  EXPECT_TRUE(app.presented[0].url.ends_with(std::string(testing::kSep) + "log" + testing::kSep +
                                             "joblog-2.pdf"));

  // Once the user has closed it, the next call opens a new one.
  app.close_window("label");
  open_file(app);
  EXPECT_EQ(app.opened.size(), 3u);
  EXPECT_EQ(app.presented.size(), 1u);
}

}  // namespace
}  // namespace quillark
