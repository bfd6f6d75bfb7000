/*
 * Turns page messages into BridgeMessage values and builds the answer and event texts sent back to
 * the page. Parsing never throws: anything malformed yields nullopt. The outgoing texts are joined
 * by plain concatenation, and each embedded value goes through to_script_json or
 * payload_to_script_json.
 */
#include "shell/bridge_message.h"

#include "shell/script_json.h"

namespace quillark::shell {

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // With exceptions turned off, invalid JSON yields a discarded value, which then fails the object
  // check.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  auto kind = message.find("kind");
  // The id must be a non-negative integer: -1 and 5.0 are rejected, because nlohmann stores them
  // as signed and as floating point.
  if (id == message.end() || !id->is_number_unsigned() || kind == message.end() ||
      !kind->is_string()) {
    return std::nullopt;
  }
  BridgeMessage out;
  out.call = CallId{id->get<std::uint64_t>()};
  if (*kind == "invoke") {
    out.kind = BridgeMessage::Kind::invoke;
    auto name = message.find("cmd");
    auto args = message.find("args");
    if (name != message.end() && name->is_string()) out.command = name->get<std::string>();
    // The args are moved out of the parsed document, which is not used afterwards; a missing or
    // non-text "cmd" leaves command empty.
    out.args = args != message.end() ? std::move(*args) : nlohmann::json::object();
  } else if (*kind == "open") {
    out.kind = BridgeMessage::Kind::open;
    auto target = message.find("target");
    if (target != message.end() && target->is_string()) out.target = target->get<std::string>();
  } else {
    return std::nullopt;
  }
  return out;
}

std::string answer_message(CallId call, bool success, const nlohmann::json& value) {
  return "{\"id\":" + std::to_string(call.value) + ",\"ok\":" + (success ? "true" : "false") +
         ",\"value\":" + to_script_json(value) + "}";
}

std::string event_message(std::string_view event, std::string_view window_label,
                          std::string_view payload_json) {
  return "{\"event\":" + to_script_json(nlohmann::json(std::string(event))) +
         ",\"windowLabel\":" + to_script_json(nlohmann::json(std::string(window_label))) +
         ",\"payload\":" + payload_to_script_json(payload_json) + "}";
}

}  // namespace quillark::shell
