// A Window that records every event it is given.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "api/host.h"

namespace quillark::testing {

class RecordingWindow : public Window {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
    friend void PrintTo(const Event& e, std::ostream* os) { *os << e.name << " " << e.payload; }
  };

  void emit(std::string_view event, std::string payload_json) override {
    Event recorded{std::string(event), std::move(payload_json)};
    {
      std::lock_guard<std::mutex> guard(mutex_);
      events_.push_back(recorded);
    }
    if (on_emit) on_emit(recorded);
  }

  // Called on the sending thread after each event is recorded (tests use it
  // to act at a given point of a transfer).
  std::function<void(const Event&)> on_emit;

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

  // The payloads of the install-status events, parsed.
  std::vector<nlohmann::json> statuses() const {
    std::vector<nlohmann::json> out;
    for (const Event& e : events()) {
      if (e.name == "install-status") out.push_back(nlohmann::json::parse(e.payload));
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace quillark::testing
