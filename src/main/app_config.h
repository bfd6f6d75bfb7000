// The application configuration compiled into the program.
#pragma once

#include "api/result.h"
#include "shell/config.h"

namespace quillark {

inline constexpr const char* kProductName = "Quillark";
inline constexpr const char* kVersion = "7.6.1";
inline constexpr const char* kIdentifier = "harbrune.quillark.installer";
inline constexpr const char* kDescription = "Quillark installer application";
inline constexpr const char* kMainWindowTitle = "Brindle & Cove Quillark installer";

// Fails only if the fixed version text or open scope did not parse.
Result<shell::AppConfig> make_app_config();

}  // namespace quillark
