// JSON written into script text that the web view evaluates.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quillark::shell {

// Compact and ASCII-only: every non-ASCII character, U+2028 and U+2029
// included, becomes a \u escape, so the text is a valid script literal. Invalid
// UTF-8 is replaced, never thrown on.
std::string to_script_json(const nlohmann::json& value);
std::string to_script_json(const nlohmann::ordered_json& value);

// An event payload as the engine sent it (a JSON text), as script text with
// its members in their order. A text that is not JSON goes over as a string.
std::string payload_to_script_json(std::string_view payload_json);

}  // namespace quillark::shell
