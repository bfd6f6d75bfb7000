// The parts of the test host fixtures that are the same on both systems.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "project/version.h"
#include "support/file_contents.h"
#include "support/test_host.h"

namespace quillark::testing {

namespace fs = std::filesystem;

// Stopping in the destructor ties the host's life to the fixture's scope, so a test that returns
// early still sends the stop.
TestHost::~TestHost() {
  stop();
}

std::string TestHost::log() const {
  // Reads the whole log file at the moment of the call; the path comes from take.
  return read_file(log_);
}

fs::path ScopedDataHome::known_hosts() const {
  return path_ / kIdentifier / "known_hosts";
}

bool password_was_tried(const TestHost& host) {
  // A single occurrence of "method password" anywhere in the log is enough to count.
  return host.log().find("method password") != std::string::npos;
}

std::vector<std::string> system_command_lines(const TestHost& host) {
  std::vector<std::string> lines;
  std::istringstream calls(read_file(host.state() / "calls.jsonl"));
  for (std::string line; std::getline(calls, line);) {
    // Each line of calls.jsonl in the state folder is parsed and its "command" collected in file
    // order; a line that is not JSON, or has no string command, makes nlohmann throw.
    lines.push_back(nlohmann::json::parse(line)["command"].get<std::string>());
  }
  return lines;
}

std::map<std::string, std::string> key_values(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (const auto eq = line.find('='); eq != std::string::npos) {
      // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; lines without '=' are
      // skipped and a repeated key keeps its last value.
      values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return values;
}

void TestHost::take(std::map<std::string, std::string>& values) {
  // operator[] inserts an empty string for a key the broker did not send, so a missing field
  // leaves its member empty instead of failing.
  address_ = values["address"];
  user_ = values["user"];
  password_ = values["password"];
  dir_ = values["dir"];
  tmp_ = values["tmp"];
  state_ = values["state"];
  log_ = values["log"];
}

}  // namespace quillark::testing
