// The web-view application shell, as the program's start-up uses it.
#pragma once

#include "shell/assets.h"
#include "shell/command.h"
#include "shell/config.h"

namespace quillark::shell {

// The text that starts every start-up failure report.
inline constexpr const char* kStartupFailure = "quillark shell: the application could not be built";

// Builds the application (its windows with their web views) and runs its event
// loop on the calling thread, which must be the process's main thread. Ends
// the process: with the loop's status once the last window has closed, or with
// 101 and a report on standard error when the application can't be built.
[[noreturn]] void run_application(const AppConfig& config, const AssetTable& assets,
                                  CommandHandler handler);

}  // namespace quillark::shell
