/*
 * Serializes JSON for script text with ASCII escapes, replacing invalid UTF-8; a payload is parsed
 * as ordered JSON so its members keep their order.
 */
#include "shell/script_json.h"

namespace quillark::shell {
namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
}

std::string to_script_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, kReplace);
}

std::string to_script_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, kReplace);
}

std::string payload_to_script_json(std::string_view payload_json) {
  // With exceptions off, a failed parse yields a discarded value instead of throwing.
  auto parsed = nlohmann::ordered_json::parse(payload_json, nullptr, false);
  if (parsed.is_discarded())
    return to_script_json(nlohmann::ordered_json(std::string(payload_json)));
  return to_script_json(parsed);
}

}  // namespace quillark::shell
