// Where the known-hosts file lives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "api/ssh_known_hosts.h"
#include "project/version.h"

namespace quillark {
namespace {

// Sets an environment variable for the scope (null: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) previous_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(KnownHostsPath, FollowsXdgDataHomeElseTheHomeFolder) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(known_hosts_path().value(), std::string("/data/") + kIdentifier + "/known_hosts");
  }
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    ScopedEnv xdg("XDG_DATA_HOME", unusable);
    EXPECT_EQ(known_hosts_path().value(),
              std::string("/home/someone/.local/share/") + kIdentifier + "/known_hosts");
  }
}

}  // namespace
}  // namespace quillark
