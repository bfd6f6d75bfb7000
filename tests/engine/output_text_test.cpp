// Remote output made into page text: UTF-8 checks, split characters, HTML
// escaping; and the SSH error texts.
#include "api/output_text.h"

#include <gtest/gtest.h>

#include "api/ssh_error.h"
#include "api/ssh_known_hosts.h"

namespace quillark {
namespace {

TEST(OutputText, Utf8Validity) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xC3", false},              // cut short
      {"\xFF", false},              // never valid
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // stray continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
  }
}

TEST(OutputText, IncompleteTail) {
  const struct {
    std::string text;
    size_t tail;
  } cases[] = {
      {"abc", 0},          {"ab\xC3", 1},           {"ab\xC3\xA9", 0}, {"\xE2\x82", 2},
      {"\xF0\x9F\x98", 3}, {"\xF0\x9F\x98\x80", 0}, {"a\xFF", 0},  // not the start of a character
      {"a\xE0\x80", 0},  // can't continue into a valid character
      {"\x80\x80\x80", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(incomplete_utf8_tail(c.text), c.tail) << ::testing::PrintToString(c.text);
  }
}

TEST(OutputText, InvalidUtf8Replaced) {
  // Each maximal part of an ill-formed sequence becomes one U+FFFD; valid
  // characters around it stay.
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"bad \xFF byte", "bad " + r + " byte"},
      {"f\xFCr", "f" + r + "r"},            // Latin-1
      {"ok\xC3", "ok" + r},                 // cut short at the end
      {"\xE2\x82x", r + "x"},               // a cut character is one replacement
      {"\xF0\x9F\x98", r},                  // the same, four-byte form
      {"\x80\x80", r + r},                  // each stray continuation byte
      {"\xC0\xAF", r + r},                  // overlong: no valid start at all
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_invalid_utf8(c.text), c.shown) << ::testing::PrintToString(c.text);
  }
}

TEST(OutputText, HtmlEscape) {
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a> \xC3\xA9"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt; \xC3\xA9");
}

TEST(SshErrorText, Forms) {
  EXPECT_EQ(ssh_error(-18, "Authentication failed (username/password)").text,
            "[Session(-18)] Authentication failed (username/password)");
  EXPECT_EQ(ssh_error_description(-2), "banner recv failure");
  EXPECT_EQ(ssh_error_description(-32), "request denied");
  EXPECT_EQ(ssh_error_description(-51), "algorithm unsupported");
  EXPECT_EQ(ssh_error_description(-52), "unknown error");
  EXPECT_EQ(ssh_error_description(-1), "unknown error");
}

TEST(SshErrorText, Base64AsSshKeygenPrintsFingerprints) {
  const unsigned char bytes[] = {0xFB, 0xFF, 0x00, 0x61};
  EXPECT_EQ(base64(bytes, 4), "+/8AYQ==");
  EXPECT_EQ(base64(bytes, 4, false), "+/8AYQ");
  EXPECT_EQ(base64(bytes, 3, false), "+/8A");
  EXPECT_EQ(base64(bytes, 0), "");
}

}  // namespace
}  // namespace quillark
