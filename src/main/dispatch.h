// The application's one command handler and the page's API at a glance: one
// table of the six commands, each with where it runs and its handler. Every
// other name is rejected.
#pragma once

#include <string_view>

#include "shell/command.h"

namespace quillark {

// The main thread answers at once (and must not block); a task runs on a
// worker of the shell's pool and answers when done.
enum class RunsOn { main_thread, task };

struct Command {
  std::string_view name;  // as the page calls it
  RunsOn runs_on;
  void (*handler)(shell::Invocation);
};

// The table's entry whose name is the whole of `name`, byte for byte
// (case-sensitive); null for any other name.
const Command* match_command(std::string_view name);

// Main thread only.
void dispatch_command(shell::Invocation command);

}  // namespace quillark
