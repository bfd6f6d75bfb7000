#include "api/manual.h"

namespace quillark {

// Placeholder until the manual instructions land.
void install_manuel(Application&, Window&, const std::string&, const nlohmann::json&) {}

}  // namespace quillark
