/*
 * Reads a command's named arguments out of its JSON payload and builds the error texts the page
 * receives. member finds a key only when the payload is an object. read_value_arg fails only on a
 * missing key; read_string_arg also fails on a non-string value. Both failures go through
 * invalid_args_text, which wraps missing_key_reason or type_mismatch_reason, and describe supplies
 * the type word.
 */
#include "main/args.h"

namespace quillark {
namespace {

// With this handler, bytes that are not valid UTF-8 in a string are replaced rather than making
// dump throw.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

const nlohmann::json* member(const nlohmann::json& payload, std::string_view key) {
  // A null, array or scalar payload has no members, so every key then reads as missing.
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // The string appears quoted and escaped as JSON, so the text ab gives: string "ab".
      return "string " + value.dump(-1, ' ', false, kReplace);
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::binary:
      return "binary data";
    case nlohmann::json::value_t::discarded:
      break;
  }
  // A discarded value, and any type not listed in the switch, ends here.
  return "an invalid value";
}

}  // namespace

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string type_mismatch_reason(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

Result<std::string> read_string_arg(const nlohmann::json& payload, std::string_view key,
                                    std::string_view command) {
  const auto* value = member(payload, key);
  if (value == nullptr) {
    // A payload without host for verify_connection gives: invalid args `host` for command
    // `verify_connection`: command verify_connection missing required key host.
    return Error{invalid_args_text(key, command, missing_key_reason(command, key))};
  }
  if (!value->is_string()) {
    return Error{invalid_args_text(key, command, type_mismatch_reason(*value, "a string"))};
  }
  return value->get<std::string>();
}

Result<nlohmann::json> read_value_arg(const nlohmann::json& payload, std::string_view key,
                                      std::string_view command) {
  const auto* value = member(payload, key);
  if (value == nullptr) {
    return Error{invalid_args_text(key, command, missing_key_reason(command, key))};
  }
  // The value is returned by copy, so it does not depend on the payload living on.
  return *value;
}

}  // namespace quillark
