// The operating-system module's answers that the engine's forms build on.
#include "api/os.h"

#include <gtest/gtest.h>

namespace quillark {
namespace {

TEST(Os, ExecutableFolderIsCanonical) {
  const auto folder = os::executable_folder();
  ASSERT_TRUE(folder);
  const std::string text = os::path_text(*folder);
#ifdef _WIN32
  // The extended-length form with a drive letter: \\?\C:\...
  ASSERT_GE(text.size(), 7u) << text;
  EXPECT_EQ(text.substr(0, 4), R"(\\?\)") << text;
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(text[4])) && text.substr(5, 2) == ":\\")
      << text;
#else
  EXPECT_TRUE(folder->is_absolute()) << text;
#endif
  EXPECT_TRUE(text.ends_with("engine")) << text;
}

}  // namespace
}  // namespace quillark
