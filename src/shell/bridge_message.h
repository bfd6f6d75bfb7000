// The messages between a page's bridge object and the shell, as JSON texts.
// Page to shell: {"id": N, "kind": "invoke", "cmd": NAME, "args": VALUE} or
// {"id": N, "kind": "open", "target": TEXT}. Shell to page: an answer
// {"id": N, "ok": BOOL, "value": VALUE} or an event
// {"event": NAME, "windowLabel": LABEL, "payload": VALUE}.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace quillark::shell {

// What the bridge posts once it has run a batch that came as a WebView2 web
// message (the GTK shell learns it from the script call's completion).
inline constexpr std::string_view kBatchDoneMessage = R"({"kind":"batch-done"})";

struct BridgeMessage {
  enum class Kind { invoke, open };
  CallId call;
  Kind kind = Kind::invoke;
  std::string command;                // invoke: the name as sent ("" when missing)
  nlohmann::json args;                // invoke: as sent; {} when missing
  std::optional<std::string> target;  // open: nullopt when missing or not a text
};

// nullopt for anything that isn't a message of a known kind with a call id:
// such a message gets no answer.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// ASCII-only JSON texts (script_json.h), fit for a script literal as well.
std::string answer_message(CallId call, bool success, const nlohmann::json& value);
// The payload is a JSON text as the engine sent it, kept in its member order.
std::string event_message(std::string_view event, std::string_view window_label,
                          std::string_view payload_json);

}  // namespace quillark::shell
