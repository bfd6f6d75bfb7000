// Where the known-hosts file lives.
#include <gtest/gtest.h>

#include <string>

#include "api/ssh_known_hosts.h"
#include "os/os.h"
#include "project/version.h"
#include "support/scoped_env.h"

namespace quillark {
namespace {

using testing::ScopedEnv;

#ifdef _WIN32
TEST(KnownHostsPath, UnderTheLocalApplicationDataFolder) {
  // The override fixes the data home so the full path can be compared exactly; resetting it to
  // nullopt afterwards returns to the system's own answer.
  os::set_data_home_for_tests(R"(C:\Users\someone\AppData\Local)");
  EXPECT_EQ(known_hosts_path().value().native(),
            LR"(C:\Users\someone\AppData\Local\harbrune.quillark.installer\known_hosts)");
  os::set_data_home_for_tests(std::nullopt);
  // The system's own answer for the folder, whatever LOCALAPPDATA says.
  ScopedEnv local("LOCALAPPDATA", R"(C:\Users\someone\AppData\Local)");
  const auto path = known_hosts_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path.value().is_absolute());
  EXPECT_EQ(path.value().parent_path().filename(), "harbrune.quillark.installer");
  // The path differs from the LOCALAPPDATA value set above, so the variable is not where the
  // folder comes from.
  EXPECT_NE(path.value().native(),
            LR"(C:\Users\someone\AppData\Local\harbrune.quillark.installer\known_hosts)");
}
#else
TEST(KnownHostsPath, FollowsXdgDataHomeElseTheHomeFolder) {
  ScopedEnv home("HOME", "/home/someone");
  {
    // An absolute XDG_DATA_HOME takes the place of the folder under HOME.
    ScopedEnv xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(known_hosts_path().value(), std::string("/data/") + kIdentifier + "/known_hosts");
  }
  // An unset, empty or relative XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    ScopedEnv xdg("XDG_DATA_HOME", unusable);
    EXPECT_EQ(known_hosts_path().value(),
              std::string("/home/someone/.local/share/") + kIdentifier + "/known_hosts");
  }
}
#endif

}  // namespace
}  // namespace quillark
