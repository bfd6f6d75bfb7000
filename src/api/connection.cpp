#include "api/connection.h"

namespace quillark {

// Placeholder until the SSH session lands.
Status verify_connection(const std::string&, const std::string&, const std::string&) {
  return Status{false, true, false, "not available in this build", ""};
}

}  // namespace quillark
