// The compiled-in application configuration and the pieces it is made of.
#include <gtest/gtest.h>

#include <string>

#include "main/app_config.h"
#include "shell/config.h"

namespace quillark {
namespace {

TEST(AppConfig, HoldsTheIdentityAndTheOneMainWindow) {
  auto config = make_app_config();
  ASSERT_TRUE(config.ok()) << config.error().text;
  const auto& c = config.value();
  // Written out here, not read from the generated facts: a changed byte fails.
  EXPECT_EQ(c.product_name, "Quillark");
  EXPECT_EQ(c.identifier, "harbrune.quillark.installer");
  EXPECT_EQ(c.description, "Quillark installer application");
  // The version is joined as "major.minor.patch", so one comparison covers all three fields.
  EXPECT_EQ(std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                std::to_string(c.version.patch),
            "7.6.1");
  EXPECT_TRUE(c.inject_global_bridge);
  // The open scope accepts both a Windows folder path and an https address.
  EXPECT_TRUE(c.shell_open_scope.allows("C:\\Apps\\Installer\\bin"));
  EXPECT_TRUE(c.shell_open_scope.allows("https://example.com/licence"));
  EXPECT_EQ(c.window_icon.width, 32);
  // 4096 bytes is 32 × 32 pixels of four bytes each.
  EXPECT_EQ(c.window_icon.rgba.size(), 4096u);
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Brindle & Cove Quillark installer");
  EXPECT_EQ(main.width, 1024.0);
  EXPECT_EQ(main.height, 800.0);
  EXPECT_TRUE(main.resizable && main.decorated && main.visible && main.focus);
}

TEST(SemVer, ParsesOnlyThreeDecimalNumbers) {
  auto v = shell::parse_semver("7.6.1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 7u);
  EXPECT_EQ(v->minor, 6u);
  EXPECT_EQ(v->patch, 1u);
  EXPECT_TRUE(shell::parse_semver("0.0.0"));
  // Rejected are a missing or extra part, a non-digit, a leading zero, an empty part, a sign, a
  // trailing blank, and a number too large to parse.
  for (const char* bad : {"", "7", "7.6", "7.6.1.0", "7.6.x", "07.6.1", "7..1", "-7.6.1", "7.6.1 ",
                          "99999999999.0.0"}) {
    EXPECT_FALSE(shell::parse_semver(bad)) << bad;
  }
}

TEST(OpenScope, MatchesTheWholeTargetAndRejectsABadPattern) {
  auto https = shell::OpenScope::compile("https://.*");
  ASSERT_TRUE(https);
  EXPECT_TRUE(https->allows("https://example.com"));
  // The pattern must match the whole target, so text before the address fails; a default scope
  // allows nothing, and an unbalanced parenthesis fails to compile and fills in the error text.
  EXPECT_FALSE(https->allows("see https://example.com"));
  EXPECT_FALSE(shell::OpenScope().allows("anything"));
  std::string error;
  EXPECT_FALSE(shell::OpenScope::compile("(", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quillark
