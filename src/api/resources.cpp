#include "api/resources.h"

namespace quillark {

// Placeholder until the resource folders land.
std::string get_version(const Application&) { return ""; }

}  // namespace quillark
