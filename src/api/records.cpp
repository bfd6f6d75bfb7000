#include "api/records.h"

namespace quillark {
namespace {

// Invalid UTF-8 can't reach here through the engine (output chunks are
// validated), but a record must never throw while being written.
constexpr auto kOnInvalidUtf8 = nlohmann::json::error_handler_t::replace;

}  // namespace

std::string Status::to_event_json() const {
  nlohmann::ordered_json j;
  j["update"] = update;
  j["error"] = error;
  j["replace"] = replace;
  j["message"] = message;
  j["prevmessage"] = prevmessage;
  return j.dump(-1, ' ', false, kOnInvalidUtf8);
}

nlohmann::json Status::to_reply_json() const {
  // nlohmann::json keeps its members in a std::map: sorted by name.
  return nlohmann::json{{"update", update},
                        {"error", error},
                        {"replace", replace},
                        {"message", message},
                        {"prevmessage", prevmessage}};
}

nlohmann::json Installation::to_reply_json() const {
  return nlohmann::json{{"success", success}, {"downloaded", downloaded}};
}

}  // namespace quillark
