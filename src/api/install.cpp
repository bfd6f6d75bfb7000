#include "api/install.h"

namespace quillark {

// Placeholder until the install job lands.
Result<Installation> install(Application&, Window&, const std::string&, const nlohmann::json&) {
  return Error{"not available in this build"};
}

}  // namespace quillark
