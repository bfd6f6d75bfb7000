// Reading a command's named arguments out of its payload, with the error
// texts that the page receives when one is missing or of the wrong type.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/result.h"

namespace quillark {

// "command {} missing required key {}"
std::string missing_key_reason(std::string_view command, std::string_view key);
// "invalid args `{}` for command `{}`: {}" with the key, the command, the reason.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
// The JSON reader's description of a mismatch, naming the type found and the
// type expected: "invalid type: integer `7`, expected a string".
std::string type_mismatch_reason(const nlohmann::json& found, std::string_view expected);

// A member that must hold a JSON string (the empty string included).
Result<std::string> read_string_arg(const nlohmann::json& payload, std::string_view key,
                                    std::string_view command);
// A member that may hold any JSON value, null included; only its absence fails.
Result<nlohmann::json> read_value_arg(const nlohmann::json& payload, std::string_view key,
                                      std::string_view command);

}  // namespace quillark
