#include "main/dispatch.h"

#include <exception>
#include <string>
#include <utility>

#include "api/resources.h"
#include "main/tasks.h"

namespace quillark {

std::optional<CommandName> match_command(std::string_view name) {
  // The length selects the one candidate; its bytes decide.
  struct Candidate {
    std::string_view name;
    CommandName command;
  };
  std::optional<Candidate> candidate;
  switch (name.size()) {
    case 5:
      candidate = Candidate{"close", CommandName::close};
      break;
    case 7:
      candidate = Candidate{"install", CommandName::install};
      break;
    case 9:
      candidate = Candidate{"open_file", CommandName::open_file};
      break;
    case 11:
      candidate = Candidate{"get_version", CommandName::get_version};
      break;
    case 14:
      // The page calls the manual path by this name: spelled as it calls it.
      candidate = Candidate{"install_manuel", CommandName::install_manuel};
      break;
    case 17:
      candidate = Candidate{"verify_connection", CommandName::verify_connection};
      break;
    default:
      return std::nullopt;
  }
  if (candidate->name != name) return std::nullopt;
  return candidate->command;
}

void dispatch_command(shell::Invocation command) {
  auto matched = match_command(command.name);
  if (!matched) {
    command.reject("command " + command.name + " not found");
    return;
  }
  void (*task)(shell::Invocation) = nullptr;
  switch (*matched) {
    case CommandName::get_version:
      // Answered at once, on the main thread; the payload is not read.
      try {
        command.resolve(get_version(command.window->app()));
      } catch (const std::exception& error) {
        command.reject("command get_version failed: " + std::string(error.what()));
      }
      return;
    case CommandName::close:
      task = close_task;
      break;
    case CommandName::install:
      task = install_task;
      break;
    case CommandName::open_file:
      task = open_file_task;
      break;
    case CommandName::install_manuel:
      task = install_manuel_task;
      break;
    case CommandName::verify_connection:
      task = verify_connection_task;
      break;
  }
  auto& app = command.window->app();
  app.spawn([task, command = std::move(command)]() mutable { task(std::move(command)); });
}

}  // namespace quillark
