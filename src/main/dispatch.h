// The application's one command handler: answers get_version at once, starts
// the other five commands as tasks, rejects every other name.
#pragma once

#include <optional>
#include <string_view>

#include "shell/command.h"

namespace quillark {

enum class CommandName {
  close,
  install,
  open_file,
  get_version,
  install_manuel,
  verify_connection
};

// Exact, case-sensitive match of the whole name.
std::optional<CommandName> match_command(std::string_view name);

// Main thread only.
void dispatch_command(shell::Invocation command);

}  // namespace quillark
