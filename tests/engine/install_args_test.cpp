/*
 * Checks how the page's JSON arguments become the text of the install values, and which of those
 * values, product names and package names are refused. install_arg reads one key and turns its
 * JSON value into text, and read_install_values applies that to the three keys.
 * check_install_values or check_package_name then tests the text, naming the field and the
 * offending character in the error. The expected texts pin both the reading rule and each message
 * word for word.
 */
#include "api/install_args.h"

#include <gtest/gtest.h>

#include "support/page_args.h"

namespace quillark {
namespace {
using nlohmann::json;

// The expected texts show the rule: strings lose their quotes, other values keep their JSON text,
// and blanks, Unicode ones included, go from both ends only. JSON escapes stay in, so a backslash
// comes out doubled, a double quote leaves just its backslash, and a leading tab is escaped rather
// than trimmed.
TEST(InstallArgs, ReadingRule) {
  struct Case {
    const char* name;
    json value;  // the value stored under the key
    const char* text;
  } const cases[] = {
      {"text", "QUILLARK", "QUILLARK"},
      {"folder", "/www/qlkapp/Quillark", "/www/qlkapp/Quillark"},
      {"number", 7000, "7000"},
      {"number as text", "7000", "7000"},
      {"blanks around", " 7000 ", "7000"},
      {"blanks inside stay", "  /www/my app  ", "/www/my app"},
      {"tab escaped, not trimmed", "\t/a", "\\t/a"},
      {"unicode white space", "\u00a0\u3000x y\u2003", "x y"},
      {"null", nullptr, "null"},
      {"true", true, "true"},
      {"backslash doubled by the JSON escape", "C:\\x", "C:\\\\x"},
      {"double quote removed, its backslash left", "a\"b", "a\\b"},
      {"array without blanks", json::array({1, "a"}), "[1,a]"},
      {"non-ASCII unchanged", "Grüße", "Grüße"},
      {"control character escaped", "a\x01", "a\\u0001"},
  };
  // Each value is stored under K in a one-key object and read back by that key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install_arg(json{{"K", c.value}}, "K"), c.text);
  }
}

// A missing key and any args that are not an object read as the text null, even an array whose
// element holds K.
TEST(InstallArgs, MissingKeyOrNoObjectReadsNull) {
  for (const json& args : {json::object(), json{{"OTHER", 1}}, json(nullptr), json("K"), json(3),
                           json(true), json::array({json{{"K", 1}}})}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(install_arg(args, "K"), "null");
  }
}

TEST(InstallArgs, ThreeValuesInOrder) {
  const InstallValues v = read_install_values(testing::kPageArgs);
  EXPECT_EQ(v.library, "QUILLARK");
  EXPECT_EQ(v.ifs, "/www/qlkapp/Quillark");
  EXPECT_EQ(v.port, "7000");
}

// Null texts, an empty product, and characters such as #, blanks inside the folder, parentheses, *
// and non-ASCII letters all pass the check.
TEST(InstallArgs, HarmlessValuesPass) {
  struct Case {
    const char* product;
    InstallValues values;
  } const cases[] = {
      {"quillark", {"QUILLARK", "/www/qlkapp/Quillark", "7000"}},
      {"", {"null", "null", "null"}},
      {"a/b", {"QLK#1", "/www/my app/Quillark (test)/*", "7000"}},
      {"q", {"QGPL/QLK", "/", "*DFT"}},
      {"../x", {"LIB_1", "/www/ü", "true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    const Outcome checked = check_install_values(c.product, c.values);
    // googletest evaluates the streamed text only when the expectation fails, so error() is never
    // read on a passing outcome.
    EXPECT_TRUE(checked) << checked.error().text;
  }
}

TEST(InstallArgs, DangerousValuesRefusedNamingTheField) {
  const InstallValues good{"QUILLARK", "/www/qlkapp/Quillark", "7000"};
  struct Case {
    const char* name;
    std::string product;
    InstallValues values;
    const char* message;
  } const cases[] = {
      {"semicolon in library",
       "quillark",
       {"QLK;rm", good.ifs, good.port},
       "The library (QUILLARK_LIBL) must not contain the character ;."},
      {"blank in library",
       "quillark",
       {"QLK X", good.ifs, good.port},
       "The library (QUILLARK_LIBL) must not contain white space."},
      {"parenthesis in library",
       "quillark",
       {"QLK)", good.ifs, good.port},
       "The library (QUILLARK_LIBL) must not contain the character )."},
      {"backslash from a JSON escape",
       "quillark",
       {good.library, "C:\\\\x", good.port},
       "The IFS folder (QUILLARK_IFS) must not contain the character \\."},
      {"single quote in folder",
       "quillark",
       {good.library, "/a'b", good.port},
       "The IFS folder (QUILLARK_IFS) must not contain the character '."},
      {"command substitution in folder",
       "quillark",
       {good.library, "/$(id)", good.port},
       "The IFS folder (QUILLARK_IFS) must not contain the character $."},
      {"backquote in folder",
       "quillark",
       {good.library, "/`id`", good.port},
       "The IFS folder (QUILLARK_IFS) must not contain the character `."},
      {"line feed in folder",
       "quillark",
       {good.library, "/a\nb", good.port},
       "The IFS folder (QUILLARK_IFS) must not contain a line feed."},
      {"control character in folder",
       "quillark",
       {good.library, "/a\x1b", good.port},
       "The IFS folder (QUILLARK_IFS) must not contain a control character."},
      {"comment start in library",
       "quillark",
       {"QLK/*", good.ifs, good.port},
       "The library (QUILLARK_LIBL) must not contain the characters /*."},
      {"pipe in port",
       "quillark",
       {good.library, good.ifs, "7000|x"},
       "The admin server port (QUILLARK_SERVER_PORT) must not contain the character |."},
      {"redirect in port",
       "quillark",
       {good.library, good.ifs, "7000>x"},
       "The admin server port (QUILLARK_SERVER_PORT) must not contain the character >."},
      {"non-breaking space in port",
       "quillark",
       {good.library, good.ifs, "70\u00a000"},
       "The admin server port (QUILLARK_SERVER_PORT) must not contain white space."},
      {"ampersand in product", "a&b", good, "The product name must not contain the character &."},
      {"blank in product", "a b", good, "The product name must not contain white space."},
      {"pattern in product", "q*", good, "The product name must not contain the character *."},
      {"backslash in product", "a\\b", good, "The product name must not contain the character \\."},
      {"double quote in product", "a\"", good,
       "The product name must not contain the character \"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome checked = check_install_values(c.product, c.values);
    // ASSERT_FALSE ends the test before error() would be read on an outcome that passed.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, c.message);
  }
}

TEST(InstallArgs, EveryJsonEscapedValueIsRefused) {
  // A quote, a backslash or a control character in the page's text always
  // leaves a backslash in the value that the rule reads.
  for (const char* raw : {"a\"b", "C:\\x", "a\tb", "a\x7f"}) {
    SCOPED_TRACE(raw);
    // The raw text goes through the reading rule first; a tab, for instance, reaches the check as
    // a backslash followed by t, and the backslash is what gets refused.
    const InstallValues v = read_install_values(
        json{{"QUILLARK_LIBL", "Q"}, {"QUILLARK_IFS", raw}, {"QUILLARK_SERVER_PORT", 1}});
    EXPECT_FALSE(check_install_values("quillark", v));
  }
}

TEST(InstallArgs, PackageNames) {
  // The name stands in a quoted CL string within a double-quoted shell word,
  // and on a line of the SCP protocol: only what could end or change those is
  // refused. (A file's own double quotes are dropped when bin/ is read; the
  // check refuses one all the same.)
  struct Case {
    std::string name;
    const char* refused;  // nullptr: the name passes
  } const cases[] = {
      {"quillark-7.6.1.savf", nullptr},
      {"my product (test); a&b|c<d>*?[1].savf", nullptr},
      {"Gr\xC3\xBC\xC3\x9F"
       "e-7.6.1.savf",
       nullptr},
      {"QX-\"x\".savf", "the character \""},
      {"QX-'x'.savf", "the character '"},
      {"QX-`id`.savf", "the character `"},
      {"QX-$(id).savf", "the character $"},
      {"QX-a\\b.savf", "the character \\"},
      {"QX-a\nC0644 1 b.savf", "a line feed"},
      {"QX-a\tb.savf", "a tab"},
      {"QX-a\rb.savf", "a control character"},
      {std::string("QX-a\0b.savf", 11), "a control character"},
  };
  // PrintToString shows line feeds, tabs and the NUL visibly in the trace. The NUL case is built
  // with an explicit length of 11, since a plain literal would end at the NUL. The expected
  // message is assembled from the name and the refused wording.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    const Outcome checked = check_package_name(c.name);
    if (!c.refused) {
      EXPECT_TRUE(checked) << checked.error().text;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text,
              "The name of the package file " + c.name + " must not contain " + c.refused + ".");
  }
}

}  // namespace
}  // namespace quillark
