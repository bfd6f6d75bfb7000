// The local side of a download that needs no host: the diagnostic form of a
// path.
#include "api/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quillark {
namespace {

TEST(DebugPath, EscapesLikeTheDiagnosticLines) {
  EXPECT_EQ(debug_path("/a/b c.pdf"), "\"/a/b c.pdf\"");
  EXPECT_EQ(debug_path("C:\\x\\\"q\".pdf"), "\"C:\\\\x\\\\\\\"q\\\".pdf\"");
  EXPECT_EQ(debug_path("a\nb\tc\x1b"), "\"a\\nb\\tc\\u{1b}\"");
#ifdef _WIN32
  // Wide-character paths: shown as UTF-8, a lone surrogate as U+FFFD.
  EXPECT_EQ(debug_path(std::filesystem::path(L"C:\\Apps\\caf\u00e9\\log\\x.pdf")),
            "\"C:\\\\Apps\\\\caf\xC3\xA9\\\\log\\\\x.pdf\"");
  EXPECT_EQ(debug_path(std::filesystem::path(std::wstring{L'a', wchar_t(0xD800)})),
            "\"a\xEF\xBF\xBD\"");
#else
  EXPECT_EQ(debug_path("caf\xC3\xA9\xFF"), "\"caf\xC3\xA9\\xFF\"");
#endif
}
}  // namespace
}  // namespace quillark
