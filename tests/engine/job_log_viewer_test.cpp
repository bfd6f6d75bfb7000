/*
 * Checks that open_file finds the newest job log under the application's resource folder and shows
 * it, and that file_address_url turns the viewer's file addresses into URLs. A FakeApplication
 * records each window request in opened or presented and lets a test close a window by label, so
 * the tests read what the viewer asked for instead of a real window. written_at sets modification
 * times so that the chosen file does not follow the order in which the files were written. The
 * first call opens a window labelled "label", and later calls present into it until it is closed.
 */
#include "api/job_log_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/fake_application.h"
#include "support/native_path.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {
namespace fs = std::filesystem;
using testing::FakeApplication;
using testing::TempFolder;

// file_clock::from_sys converts the time because last_write_time takes a file_clock value; seconds
// count from the system clock's epoch.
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
  // This file is written first but stamped 60 seconds later than the next one, so the pick cannot
  // come from write order; the space in "my logs" must become %20 in the URL.
  written_at(dir.write("my logs/log/joblog-20260101-120100.pdf"), 1'767'268'860);
  written_at(dir.write("my logs/log/joblog-20260101-120000.pdf"), 1'767'268'800);
  FakeApplication app(testing::resource_form(dir.path() / "my logs"));
  open_file(app);
  ASSERT_EQ(app.opened.size(), 1u);
  const WindowRequest& r = app.opened[0];
  EXPECT_EQ(r.label, "label");
  EXPECT_EQ(r.title, "joblog-20260101-120100.pdf");
#ifdef _WIN32
  // file:///C:/.../my%20logs/log/joblog-....pdf: the address made a URL.
  std::string folder = testing::job_log_address_of(testing::resource_form(dir.path()));
  // Keeps the drive path after "file:/", with forward slashes, so that it can head the expected
  // URL.
  folder = folder.substr(std::string("file:/").size());
  std::replace(folder.begin(), folder.end(), '\\', '/');
  // Building the expected URL by concatenation only holds if the temp folder itself needs no
  // percent-encoding.
  ASSERT_EQ(folder.find_first_of(" %#?"), std::string::npos) << folder;
  EXPECT_EQ(r.url, "file:///" + folder + "/my%20logs/log/joblog-20260101-120100.pdf");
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
  FakeApplication app(testing::resource_form(dir.path()));
  open_file(app);
  // Stamped 100 seconds after joblog-1, so it is the newest file when the second call runs.
  written_at(dir.write("log/joblog-2.pdf"), 1'767'268'900);
  open_file(app);
  ASSERT_EQ(app.presented.size(), 1u);
  EXPECT_EQ(app.presented[0].label, "label");
  EXPECT_EQ(app.presented[0].title, "joblog-2.pdf");
  EXPECT_TRUE(app.presented[0].url.ends_with("/log/joblog-2.pdf")) << app.presented[0].url;

  // Once the user has closed it, the next call opens a new one.
  app.close_window("label");
  // After the window is closed, the third call goes back to opening while presented stays at one.
  open_file(app);
  EXPECT_EQ(app.opened.size(), 3u);
  EXPECT_EQ(app.presented.size(), 1u);
}

// The viewer's address as a URL parser reads it, for both platforms' forms.
TEST(JobLogViewer, FileAddressUrl) {
  struct Case {
    const char* address;
    const char* url;  // nullptr: not a file address
  };
  const Case cases[] = {
      // Windows: the extended-length path with "\\?\" made "file:/".
      {R"(file:/C:\Apps\Installer\log\joblog-stamp.pdf)",
       "file:///C:/Apps/Installer/log/joblog-stamp.pdf"},
      {R"(file:/D:\my logs\log\x.pdf)", "file:///D:/my%20logs/log/x.pdf"},
      {R"(file:/C|\x.pdf)", "file:///C:/x.pdf"},
      {R"(file://C:\x.pdf)", "file:///C:/x.pdf"},
      // A network share: the server is the host.
      {R"(file://Server\share\Installer\log\x.pdf)", "file://server/share/Installer/log/x.pdf"},
      {R"(file://localhost/C:/x.pdf)", "file:///C:/x.pdf"},
      // What a URL would cut off or misread is encoded; "%" stays.
      {"file:/C:\\C# & {x}\\a?b`\"<>\\100%\\\xC3\xBC.pdf",
       "file:///C:/C%23%20&%20%7Bx%7D/a%3Fb%60%22%3C%3E/100%/%C3%BC.pdf"},
      {"file:/C:\\a\tb\\x\x7f.pdf", "file:///C:/a%09b/x%7F.pdf"},
      {R"(file:/C:\a\.\b\..\..\..\x.pdf)", "file:///C:/x.pdf"},
      {R"(file:/C:\log\)", "file:///C:/log/"},
      // Elsewhere the address is a URL already: unchanged.
      {"file:///a%20b/100%25/%C3%BC/x%23y%3Fz%26%3B%27%22%3C%3E.pdf",
       "file:///a%20b/100%25/%C3%BC/x%23y%3Fz%26%3B%27%22%3C%3E.pdf"},
      {"FILE:///opt/q/log/joblog.pdf", "file:///opt/q/log/joblog.pdf"},
      {"file:", "file:///"},
      {"", nullptr},
      {"https://quillark.invalid/x.pdf", nullptr},
      {R"(C:\log\x.pdf)", nullptr},
  };
  for (const auto& c : cases) {
    auto url = file_address_url(c.address);
    if (c.url == nullptr) {
      EXPECT_FALSE(url) << c.address;
    } else {
      // value_or prints "(none)" in the failure message instead of the test stopping on an empty
      // result.
      EXPECT_EQ(url.value_or("(none)"), c.url) << c.address;
    }
  }
}

}  // namespace
}  // namespace quillark
