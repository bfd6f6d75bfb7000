#include "api/records.h"

#include <gtest/gtest.h>

namespace quillark {
namespace {

// One Status with the exact text expected from each of its two forms, named for SCOPED_TRACE.
struct StatusCase {
  const char* name;
  Status status;
  const char* event;
  const char* reply;
};

TEST(Records, StatusJsonForms) {
  const StatusCase cases[] = {
      {"all empty", Status{},
       R"({"update":false,"error":false,"replace":false,"message":"","prevmessage":""})",
       R"({"error":false,"message":"","prevmessage":"","replace":false,"update":false})"},
      {"flags and line feed",
       Status{
           .update = true, .error = true, .replace = true, .message = "a\n", .prevmessage = "b\n"},
       R"({"update":true,"error":true,"replace":true,"message":"a\n","prevmessage":"b\n"})",
       R"({"error":true,"message":"a\n","prevmessage":"b\n","replace":true,"update":true})"},
      {"attribute quotes", Status{.message = R"(<div class="x">)", .prevmessage = ""},
       R"({"update":false,"error":false,"replace":false,"message":"<div class=\"x\">","prevmessage":""})",
       R"({"error":false,"message":"<div class=\"x\">","prevmessage":"","replace":false,"update":false})"},
      {"control characters", Status{.message = "\t\r\b\f\x1b\x01\\", .prevmessage = ""},
       R"({"update":false,"error":false,"replace":false,"message":"\t\r\b\f\u001b\u0001\\","prevmessage":""})",
       R"({"error":false,"message":"\t\r\b\f\u001b\u0001\\","prevmessage":"","replace":false,"update":false})"},
      {"non-ASCII and solidus", Status{.message = "Größe </hr> €", .prevmessage = ""},
       R"({"update":false,"error":false,"replace":false,"message":"Größe </hr> €","prevmessage":""})",
       R"({"error":false,"message":"Größe </hr> €","prevmessage":"","replace":false,"update":false})"},
      {"waiting notice",
       Status{.message = "Installing please wait this may take some time\n", .prevmessage = ""},
       R"({"update":false,"error":false,"replace":false,"message":"Installing please wait this may take some time\n","prevmessage":""})",
       R"({"error":false,"message":"Installing please wait this may take some time\n","prevmessage":"","replace":false,"update":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status.to_event_json(), c.event);
    // to_reply_json yields an object, not text, so its dump() output is what gets compared.
    EXPECT_EQ(c.status.to_reply_json().dump(), c.reply);
  }
}

TEST(Records, InstallationReply) {
  // The first braced value lands in success and the second in downloaded, as the two expected
  // texts show.
  EXPECT_EQ((Installation{true, false}.to_reply_json().dump()),
            R"({"downloaded":false,"success":true})");
  EXPECT_EQ((Installation{true, true}.to_reply_json().dump()),
            R"({"downloaded":true,"success":true})");
}

// Each broken sequence becomes one U+FFFD; the text around it stays.
TEST(Records, InvalidUtf8BecomesTheReplacementCharacter) {
  // In the third case 0xC3 starts a two-byte sequence but "(" cannot continue it, so only 0xC3 is
  // replaced, and "(" and the later well-formed é survive.
  const struct {
    const char* name;
    std::string message;
    std::string shown;
  } cases[] = {
      {"a byte that starts nothing", "bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"a sequence cut off at the end", "cut \xE2\x82", "cut \xEF\xBF\xBD"},
      {"a lead byte before plain text", "\xC3(x) \xC3\xA9", "\xEF\xBF\xBD(x) \xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fields carry the broken text, so each one is checked for its own replacement.
    Status s{.message = c.message, .prevmessage = c.message};
    std::string event;
    // Ill-formed input must not throw while the event text is built.
    ASSERT_NO_THROW(event = s.to_event_json());
    EXPECT_EQ(event, R"({"update":false,"error":false,"replace":false,"message":")" + c.shown +
                         R"(","prevmessage":")" + c.shown + R"("})");
  }
}

}  // namespace
}  // namespace quillark
