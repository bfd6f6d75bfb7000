// The application configuration compiled into the program.
#pragma once

#include "api/result.h"
#include "project/version.h"
#include "shell/config.h"

namespace quillark {

inline constexpr const char* kMainWindowTitle = "Brindle & Cove Quillark installer";

// Fails only if the fixed version text or open scope did not parse.
Result<shell::AppConfig> make_app_config();

}  // namespace quillark
