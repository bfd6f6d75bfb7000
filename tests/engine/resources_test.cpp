/*
 * Tests how the resource folder is read: the package file and its version from "bin", the newest
 * PDF job log from "log", and the helpers that convert paths and build remote paths. Each test
 * builds files in a TempFolder and hands its path, or none, to a FakeApplication that the
 * functions under test query. Where an answer depends on the order in which the system lists a
 * folder, the expectation is taken from that listing.
 */
#include "api/resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "support/fake_application.h"
#include "support/native_path.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {
namespace fs = std::filesystem;
using testing::FakeApplication;
using testing::TempFolder;

// The names of a folder's entries in the order the system lists them.
std::vector<std::string> listing_order(const fs::path& dir) {
  // Package choice and job log ties follow this order, which need not be alphabetical, so tests
  // derive their expectations from it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

void set_mtime(const fs::path& file, std::chrono::system_clock::time_point when) {
  // last_write_time takes the file clock, so the system time is converted with
  // file_clock::from_sys.
  fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

// Whole seconds from the system clock's epoch; negative values give times before it.
std::chrono::system_clock::time_point at_seconds(long long s) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(s));
}

// As the cases show, the version is the text after the last '-' (the whole name when there is
// none) with each ".savf" match taken out. In x-1.sav.savff.savf, the match inside ".savff" and
// the final one go, leaving 1.sav plus f, which is 1.savf.
TEST(PackageFile, VersionFromName) {
  struct Case {
    const char* file;
    const char* version;
  } const cases[] = {
      {"product-7.6.1.savf", "7.6.1"},      {"my-product-7.6.1.savf", "7.6.1"},
      {"product.savf", "product"},          {"product-.savf", ""},
      {"product-7.6.1.savf.savf", "7.6.1"}, {"x-1.sav.savff.savf", "1.savf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder dir;
    dir.write(fs::path("bin") / c.file, "data");
    FakeApplication app(dir.path());
    EXPECT_EQ(get_version(app), c.version);
    EXPECT_EQ(find_package_file(app), c.file);
  }
}

TEST(PackageFile, NameBeyondAsciiResolvesToTheFile) {
  // The name is UTF-8 text; the install job uploads the file of "bin/" + name.
  TempFolder dir;
  const std::string name = "Größe-7.6.1.savf";
  // Built through u8string so that the path holds these UTF-8 bytes; from a plain std::string,
  // Windows would read them in the local code page.
  dir.write(fs::path("bin") / fs::path(std::u8string(name.begin(), name.end())), "data");
  FakeApplication app(dir.path());
  ASSERT_EQ(find_package_file(app), name);
  const auto file = app.resolve_resource("bin/" + name);
  ASSERT_TRUE(file);
  EXPECT_TRUE(fs::is_regular_file(*file));
}

TEST(PackageFile, FolderContents) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // a trailing "/" makes a folder
    const char* package;
    const char* version;
  } const cases[] = {
      {"bin missing", {}, "", ""},
      {"package beside other files",
       {"product-7.6.1.savf", "notes.txt"},
       "product-7.6.1.savf",
       "7.6.1"},
      {"folder named like a package", {"old.savf/"}, "", ""},
      {"extension case matters", {"PRODUCT-7.6.1.SAVF", "a-1.Savf"}, "", ""},
      {"names without an extension are passed over",
       {"savf", ".savf", "x-2.", "p-1.savf"},
       "p-1.savf",
       "1"},
#ifndef _WIN32  // Windows file names hold no quotes
      {"quotes removed from the name", {"a\"b-1.savf"}, "ab-1.savf", "1"},
#endif
  };
  // Only regular files named with something before a lowercase ".savf" count: folders, other
  // letter cases and bare ".savf" names give empty answers, and a quote is dropped from both the
  // name and the version.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    // bin is left out for the empty case, so a missing folder is covered too.
    if (!c.files.empty()) fs::create_directories(dir.path() / "bin");
    for (const std::string f : c.files) {
      if (f.ends_with('/')) {
        fs::create_directories(dir.path() / "bin" / f);
      } else {
        dir.write(fs::path("bin") / f);
      }
    }
    FakeApplication app(dir.path());
    EXPECT_EQ(find_package_file(app), c.package);
    EXPECT_EQ(get_version(app), c.version);
  }
}

#ifndef _WIN32  // Windows file names hold no quotes
TEST(PackageFile, QuoteBeforeExtensionCountsOnlyForTheVersion) {
  // The version drops quotes before testing the extension; the package name after.
  TempFolder dir;
  // Without the quote the name reads p-3.savf, giving version 3, but the raw name ends in a quote
  // and f, so no package is found.
  dir.write("bin/p-3.sav\"f");
  FakeApplication app(dir.path());
  EXPECT_EQ(get_version(app), "3");
  EXPECT_EQ(find_package_file(app), "");
}
#endif

TEST(PackageFile, LastInListingOrderWins) {
  TempFolder dir;
  for (const char* f : {"a-1.0.savf", "b-2.0.savf", "c-3.0.savf", "readme.txt"}) {
    dir.write(fs::path("bin") / f);
  }
  std::string last;
  for (const auto& n : listing_order(dir.path() / "bin")) {
    if (n.ends_with(".savf")) last = n;
  }
  FakeApplication app(dir.path());
  EXPECT_EQ(find_package_file(app), last);
  // Each name is one letter and a dash before a three-character version, so characters 2 to 4 are
  // that version, for example 2.0 from b-2.0.savf.
  EXPECT_EQ(get_version(app), last.substr(2, 3));
}

#ifndef _WIN32
TEST(PackageFile, LinkCountsAsWhatItPointsTo) {
  TempFolder dir;
  const auto target = dir.write("elsewhere/real.bin");
  fs::create_directories(dir.path() / "bin");
  fs::create_symlink(target, dir.path() / "bin" / "linked-4.2.savf");
  // The dangling link has a package name but points at nothing, so only the link to a regular file
  // is taken.
  fs::create_symlink(dir.path() / "missing", dir.path() / "bin" / "dangling-9.savf");
  FakeApplication app(dir.path());
  EXPECT_EQ(find_package_file(app), "linked-4.2.savf");
  EXPECT_EQ(get_version(app), "4.2");
}
#endif

TEST(PackageFile, NoResourceFolder) {
  FakeApplication app(std::nullopt);
  EXPECT_EQ(find_package_file(app), "");
  EXPECT_EQ(get_version(app), "");
  EXPECT_EQ(latest_joblog(app).address, "");
}

TEST(JobLog, NoneToShow) {
  TempFolder missing;
  FakeApplication no_log(missing.path());
  EXPECT_EQ(latest_joblog(no_log).address, "");

  TempFolder dir;
  // None of these is a regular file ending in lowercase ".pdf": wrong extension, upper case, no
  // extension, and a folder.
  dir.write("log/joblog.txt");
  dir.write("log/report.PDF");
  dir.write("log/pdf");
  fs::create_directories(dir.path() / "log" / "folder.pdf");
  FakeApplication app(dir.path());
  const JobLog log = latest_joblog(app);
  EXPECT_EQ(log.address, "");
  EXPECT_EQ(log.name, "");
}

TEST(JobLog, NewestWinsWhateverTheOrder) {
  // Run with the newer file listed both ways, so listing order alone cannot make the test pass.
  for (const bool newer_first : {true, false}) {
    SCOPED_TRACE(newer_first);
    TempFolder dir;
    const auto a = dir.write("log/joblog-a.pdf");
    const auto b = dir.write("log/joblog-b.pdf");
    set_mtime(newer_first ? a : b, at_seconds(1'700'000'001));
    set_mtime(newer_first ? b : a, at_seconds(1'700'000'000));
    FakeApplication app(testing::resource_form(dir.path()));
    const JobLog log = latest_joblog(app);
    const auto newer = newer_first ? a : b;
    EXPECT_EQ(log.name, newer.filename().string());
    EXPECT_EQ(log.address, testing::job_log_address_of(testing::resource_form(dir.path()) / "log" /
                                                       newer.filename()));
  }
}

TEST(JobLog, SameSecondFirstListedWins) {
  TempFolder dir;
  const auto a = dir.write("log/joblog-a.pdf");
  const auto b = dir.write("log/joblog-b.pdf");
  // Fractions of the same second don't count.
  set_mtime(a, at_seconds(1'700'000'000) + std::chrono::milliseconds(100));
  set_mtime(b, at_seconds(1'700'000'000) + std::chrono::milliseconds(900));
  FakeApplication app(dir.path());
  // Both times fall in the same whole second, so they tie and the first file in the listing is
  // chosen.
  EXPECT_EQ(latest_joblog(app).name, listing_order(dir.path() / "log").front());
}

TEST(JobLog, TimesUpToTheFirstSecondOf1970AreNeverChosen) {
  TempFolder dir;
#ifndef _WIN32  // the C runtime on Windows sets no times before 1970
  const auto early = dir.write("log/early.pdf");
  set_mtime(early, at_seconds(-86'400));
#endif
  const auto epoch = dir.write("log/epoch.pdf");
  // Half a second after the epoch still counts as second 0, so, like the earlier file, it is never
  // chosen.
  set_mtime(epoch, at_seconds(0) + std::chrono::milliseconds(500));
  FakeApplication app(dir.path());
  EXPECT_EQ(latest_joblog(app).address, "");

  // The same app finds a file added after its first lookup, so latest_joblog reads the folder on
  // each call.
  const auto later = dir.write("log/later.pdf");
  set_mtime(later, at_seconds(1));
  EXPECT_EQ(latest_joblog(app).name, "later.pdf");
}

#ifdef _WIN32
TEST(JobLog, AddressInTheViewersForm) {
  struct Case {
    const char* path;
    const char* address;
  } const cases[] = {
      {R"(\\?\C:\Apps\Installer\log\joblog-20260101-120000.pdf)",
       R"(file:/C:\Apps\Installer\log\joblog-20260101-120000.pdf)"},
      {R"(\\?\D:\my logs\log\x.pdf)", R"(file:/D:\my logs\log\x.pdf)"},
      // A resource folder on a network share: the server becomes the host.
      {R"(\\?\UNC\server\share\Installer\log\x.pdf)", R"(file://server\share\Installer\log\x.pdf)"},
  };
  for (const auto& c : cases) EXPECT_EQ(job_log_address(c.path), c.address) << c.path;
}
#else
TEST(JobLog, AddressIsAPercentEncodedFileUrl) {
  TempFolder dir;
  dir.write("my logs/log/joblog-20260101-120000.pdf");
  FakeApplication plain(dir.path() / "my logs");
  const JobLog log = latest_joblog(plain);
  EXPECT_EQ(log.name, "joblog-20260101-120000.pdf");
  EXPECT_EQ(log.address,
            "file://" + dir.path().string() + "/my%20logs/log/joblog-20260101-120000.pdf");

  // Letters, digits, '-', '_', '.', '~' and '/' stay as they are; space, %, #, ?, &, ;, both
  // quotes, < and >, and both UTF-8 bytes of ü become upper-case %XX.
  EXPECT_EQ(file_url("/a b/100%/ü/x#y?z&;'\"<>.pdf"),
            "file:///a%20b/100%25/%C3%BC/x%23y%3Fz%26%3B%27%22%3C%3E.pdf");
  EXPECT_EQ(file_url("/A-z_0.9~/"), "file:///A-z_0.9~/");
}

TEST(JobLog, NameThatIsNotUtf8) {
  TempFolder dir;
  dir.write("log/bad\xff.pdf");
  FakeApplication app(dir.path());
  const JobLog log = latest_joblog(app);
  EXPECT_EQ(log.name, "bad\xEF\xBF\xBD.pdf");
  // The shown name replaces the stray byte with U+FFFD, while the address keeps the real byte as
  // %FF so it still points at the file.
  EXPECT_TRUE(log.address.ends_with("/log/bad%FF.pdf")) << log.address;
}
#endif

TEST(PathForms, ToWindowsPath) {
  // Only the given separator turns into a backslash; nothing is collapsed, and backslashes already
  // there stay.
  EXPECT_EQ(to_windows_path("/tmp/a//b/./../c\\d", '/'), "\\tmp\\a\\\\b\\.\\..\\c\\d");
  EXPECT_EQ(to_windows_path("a:b", ':'), "a\\b");
  EXPECT_EQ(to_windows_path("", '/'), "");
}

TEST(PathForms, FromWindowsPath) {
  struct Case {
    const char* native;
    const char* text;
  } const cases[] = {
      {"\\", "/"},
      {"\\tmp", "/tmp"},
      {"\\tmp\\", "/tmp/"},
      {"\\tmp\\\\a\\.\\b", "/tmp/a/b"},
      {"\\tmp\\..\\x", "/tmp/../x"},
      {"/tmp/mixed\\seps/", "/tmp/mixed/seps"},
      {"\\tmp\\.", "/tmp"},
  };
  // Both separators are read, doubled ones and "." steps are dropped, and ".." is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.native);
    EXPECT_EQ(from_windows_path(c.native), c.text);
  }
}

TEST(PathForms, RemoteTexts) {
  struct Case {
    const char* product;
    const char* folder;
    const char* package;
  } const cases[] = {
      {"quillark", "/tmp/quillark", "/tmp/quillark/x.savf"},
      {"", "/tmp/", "/tmp//x.savf"},
      {"a//b", "/tmp/a/b", "/tmp/a//b/x.savf"},
      {"a/./b", "/tmp/a/b", "/tmp/a/./b/x.savf"},
      {"x/", "/tmp/x/", "/tmp/x//x.savf"},
      {".", "/tmp", "/tmp/./x.savf"},
      {"../x", "/tmp/../x", "/tmp/../x/x.savf"},
      {"a\\b", "/tmp/a/b", "/tmp/a/b/x.savf"},
  };
  // remote_folder tidies the product into a path under /tmp, dropping doubled slashes and "."
  // steps but keeping ".." and a trailing slash. remote_package_file joins the product as given,
  // turning only backslashes into slashes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(remote_folder(c.product), c.folder);
    EXPECT_EQ(remote_package_file(c.product, "x.savf"), c.package);
  }
  EXPECT_EQ(remote_job_log(), "/tmp/quillark_install.pdf");
}

}  // namespace
}  // namespace quillark
