// The handlers of the five commands that run as tasks on a worker thread
// (the dispatcher's table, dispatch.cpp): each reads its arguments in order,
// calls the engine and answers the page exactly once (close excepted: it ends
// the process).
#pragma once

#include <nlohmann/json.hpp>
#include <variant>

#include "api/records.h"
#include "api/result.h"
#include "shell/command.h"

namespace quillark {

void verify_connection_task(shell::Invocation command);
void install_task(shell::Invocation command);
void install_manuel_task(shell::Invocation command);
void open_file_task(shell::Invocation command);
[[noreturn]] void close_task(shell::Invocation command);

// What a command answers: success or failure, with a JSON value.
struct Reply {
  bool success = false;
  nlohmann::json value;
};

// A failed command's value (a JSON string for every failure here).
struct Failure {
  nlohmann::json value;
};
using InstallCommandResult = std::variant<Installation, Failure>;

// The install job's error text becomes the failure value, a JSON string.
InstallCommandResult map_install_error(Result<Installation> result);
// An Installation becomes its JSON object (a writer error: its text, as a
// failure); a failure passes unchanged.
Reply serialize_install_result(const InstallCommandResult& result);

}  // namespace quillark
