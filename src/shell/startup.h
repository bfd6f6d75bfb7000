// The ends of the process that every backend shares.
#pragma once

#include <string>

namespace quillark::shell {

// Writes the start-up failure report (kStartupFailure and `reason`) to
// standard error.
void report_startup_failure(const std::string& reason);

// Ends the process with `status` at once. Worker threads may be in the middle
// of a task: no exit handlers or destructors run under them.
[[noreturn]] void end_process(int status);

}  // namespace quillark::shell
