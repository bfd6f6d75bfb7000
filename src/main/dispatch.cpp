/*
 * Routes each page command by name through a fixed table of six entries and rejects any unknown
 * name. An entry marked main_thread runs inline in the dispatcher's call. Every other entry's
 * handler is moved, together with its Invocation, into a task spawned on the app. Names in the
 * table are distinct, so a name matches at most one entry.
 */
#include "main/dispatch.h"

#include <array>
#include <exception>
#include <string>
#include <utility>

#include "api/resources.h"
#include "main/tasks.h"

namespace quillark {
namespace {

// Answered at once, on the main thread; the payload is not read.
void get_version_command(shell::Invocation command) {
  try {
    command.resolve(get_version(command.window->app()));
  } catch (const std::exception& error) {
    // The error's text follows the command name, so the page's promise still settles when
    // get_version throws.
    command.reject("command get_version failed: " + std::string(error.what()));
  }
}

// The page calls the manual path "install_manuel": spelled as it calls it.
constexpr std::array<Command, 6> kCommands{{
    {"close", RunsOn::task, close_task},
    {"install", RunsOn::task, install_task},
    {"open_file", RunsOn::task, open_file_task},
    {"get_version", RunsOn::main_thread, get_version_command},
    {"install_manuel", RunsOn::task, install_manuel_task},
    {"verify_connection", RunsOn::task, verify_connection_task},
}};

}  // namespace

const Command* match_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void dispatch_command(shell::Invocation command) {
  const Command* matched = match_command(command.name);
  if (!matched) {
    command.reject("command " + command.name + " not found");
    return;
  }
  if (matched->runs_on == RunsOn::main_thread) {
    matched->handler(std::move(command));
    return;
  }
  auto& app = command.window->app();
  // The handler pointer is copied and the Invocation moved into a mutable lambda, so the worker
  // can move it on; the dispatcher keeps nothing of the call.
  app.spawn([handler = matched->handler, command = std::move(command)]() mutable {
    handler(std::move(command));
  });
}

}  // namespace quillark
