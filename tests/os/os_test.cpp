// The platform layer's answers that the engine's and the shell's forms build
// on.
#include "os/os.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quillark {
namespace {

using testing::ScopedEnv;

// The folder is expected to end in "os". On Windows it must be in the extended-length form with a
// drive letter; elsewhere it only has to be absolute.
TEST(Os, ExecutableFolderIsCanonical) {
  const auto folder = os::executable_folder();
  ASSERT_TRUE(folder);
  const std::string text = os::path_text(*folder);
#ifdef _WIN32
  // The extended-length form with a drive letter: \\?\C:\...
  ASSERT_GE(text.size(), 7u) << text;
  // The first four characters are the prefix, index 4 is the drive letter and indexes 5 and 6 are
  // ":\", which is why at least 7 characters are required.
  EXPECT_EQ(text.substr(0, 4), R"(\\?\)") << text;
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(text[4])) && text.substr(5, 2) == ":\\")
      << text;
#else
  EXPECT_TRUE(folder->is_absolute()) << text;
#endif
  EXPECT_TRUE(text.ends_with("os")) << text;
}

TEST(Os, ErrorTextForm) {
#ifdef _WIN32
  // The system's message (its wording differs between Windows and Wine),
  // trailing line break removed, then the code.
  for (const int code : {2, 5, 10061}) {
    const std::string text = os_error_text(code);
    // The suffix begins with the period, so the system's message must end with one.
    const std::string suffix = ". (os error " + std::to_string(code) + ")";
    EXPECT_TRUE(text.ends_with(suffix)) << text;
    EXPECT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  // A Windows error code in an HRESULT reads as the code itself.
  EXPECT_EQ(os::result_text(HRESULT_FROM_WIN32(5)), os_error_text(5));
#else
  // Elsewhere the errno text comes before the code, e.g. 111 gives "Connection refused (os error
  // 111)".
  EXPECT_EQ(os_error_text(111), "Connection refused (os error 111)");
#endif
  // error_form strips trailing line breaks, spaces and tabs before appending the code. "Access is
  // denied. \t" becomes "Access is denied. (os error 5)", and an empty message leaves just " (os
  // error 5)" with its leading space.
  const struct {
    const char* message;
    const char* text;
  } cases[] = {
      {"Access is denied.\r\n", "Access is denied. (os error 5)"},
      {"Access is denied. \t", "Access is denied. (os error 5)"},
      {"", " (os error 5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::error_form(c.message, 5), c.text) << c.message;
}

#ifdef _WIN32
// Each pair must convert both ways. The last case is one character outside the Basic Multilingual
// Plane: four UTF-8 bytes, two UTF-16 units.
TEST(Os, Utf16Conversion) {
  const struct {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC", L"caf\u00E9 \u20AC"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // a pair of surrogates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::widen(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(os::narrow(c.utf16), c.utf8) << c.utf8;
  }
  // A surrogate without its partner forms no character.
  EXPECT_EQ(os::narrow(std::wstring(L"a") + wchar_t(0xD83D) + L"b"),
            "a\xEF\xBF\xBD"
            "b");
  // A lone low surrogate also becomes U+FFFD, the replacement character.
  EXPECT_EQ(os::narrow(std::wstring(1, wchar_t(0xDE00))), "\xEF\xBF\xBD");
}
#endif

#ifdef _WIN32
TEST(Os, ExtendedLengthPaths) {
  const struct {
    const wchar_t* path;
    const wchar_t* extended;
  } cases[] = {
      {LR"(C:\Program Files\Quillark)", LR"(\\?\C:\Program Files\Quillark)"},
      {LR"(C:\Program Files\Quillark\)", LR"(\\?\C:\Program Files\Quillark\)"},
      {LR"(C:/Users/a b/./x/../Quillark)", LR"(\\?\C:\Users\a b\Quillark)"},
      {LR"(\\server\share\tools\Quillark)", LR"(\\?\UNC\server\share\tools\Quillark)"},
      {LR"(\\?\C:\kept\..\as is)", LR"(\\?\C:\kept\..\as is)"},
      {LR"(\\?\UNC\server\share\x)", LR"(\\?\UNC\server\share\x)"},
      {L"D:\\caf\u00E9 \u20AC", L"\\\\?\\D:\\caf\u00E9 \u20AC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::extended_length_path(c.path).native(), c.extended) << os::narrow(c.path);
  }
}
#endif

// Only literal addresses of the requested family parse: no host names, no empty text and no
// brackets around IPv6.
TEST(Os, LiteralSocketAddresses) {
  using Family = os::SocketAddress::Family;
  const struct {
    Family family;
    const char* text;
    bool valid;
  } cases[] = {
      {Family::ipv4, "127.0.0.1", true},  {Family::ipv4, "::1", false},
      {Family::ipv4, "localhost", false}, {Family::ipv4, "", false},
      {Family::ipv6, "::1", true},        {Family::ipv6, "fe80::1", true},
      {Family::ipv6, "127.0.0.1", false}, {Family::ipv6, "[::1]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::SocketAddress::parse(c.family, c.text).has_value(), c.valid) << c.text;
  }
}

// On Windows only the test hook can change the answer, and clearing it brings back the system's
// folder. Elsewhere an absolute XDG_DATA_HOME is used as given.
TEST(Os, DataHome) {
  testing::TempFolder folder;
  const std::string chosen = os::path_text(folder.path());
#ifdef _WIN32
  // The system's known folder; the environment has no say.
  const auto system = os::data_home();
  ASSERT_TRUE(system) << system.error().text;
  EXPECT_TRUE(system.value().is_absolute()) << os::path_text(system.value());
  EXPECT_EQ(system.value().filename(), "Local") << os::path_text(system.value());
  {
    ScopedEnv local("LOCALAPPDATA", chosen.c_str());
    auto home = os::data_home();
    ASSERT_TRUE(home) << home.error().text;
    EXPECT_EQ(home.value(), system.value());
  }
  // A test's own folder through the hook, and the system's again without.
  os::set_data_home_for_tests(folder.path());
  EXPECT_EQ(os::data_home().value(), folder.path());
  os::set_data_home_for_tests(std::nullopt);
  EXPECT_EQ(os::data_home().value(), system.value());
#else
  {
    ScopedEnv xdg("XDG_DATA_HOME", chosen.c_str());
    auto home = os::data_home();
    ASSERT_TRUE(home) << home.error().text;
    EXPECT_EQ(home.value(), folder.path());
  }
  // A relative XDG_DATA_HOME does not count (base folders are absolute): the home's.
  ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
  // With the relative XDG_DATA_HOME ignored, the answer falls back to HOME/.local/share.
  ScopedEnv home_env("HOME", chosen.c_str());
  auto home = os::data_home();
  ASSERT_TRUE(home) << home.error().text;
  EXPECT_EQ(home.value(), folder.path() / ".local" / "share");
#endif
}

// A missing file must fail with some text; on Windows that text must also carry the system's error
// code.
TEST(Os, OpeningWhatIsNotThereFailsWithAText) {
  testing::TempFolder folder;
  auto opened = os::open_with_system_handler(os::path_text(folder.path() / "missing.txt"));
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().text.empty());
#ifdef _WIN32
  EXPECT_NE(opened.error().text.find(" (os error "), std::string::npos) << opened.error().text;
#endif
}

}  // namespace
}  // namespace quillark
