// The two records the engine hands to the page: a progress/answer line and the
// final answer of an installation.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillark {

struct Status {
  bool update = false;
  bool error = false;
  bool replace = false;
  std::string message;
  // Named as the page reads it.
  std::string prevmessage;

  // Event payload: members in declaration order, no white space.
  std::string to_event_json() const;
  // Command reply: members sorted by name.
  nlohmann::json to_reply_json() const;
};

struct Installation {
  bool success = true;
  bool downloaded = false;

  nlohmann::json to_reply_json() const;
};

}  // namespace quillark
