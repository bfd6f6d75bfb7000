// The parts of the test host fixtures that are the same on both systems.
#include <fstream>
#include <sstream>

#include "support/test_host.h"

namespace quillark::testing {

namespace fs = std::filesystem;

TestHost::~TestHost() {
  stop();
}

std::string TestHost::log() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path ScopedDataHome::known_hosts() const {
  return path_ / "harbrune.quillark.installer" / "known_hosts";
}

}  // namespace quillark::testing
