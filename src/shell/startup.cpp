/*
 * Reports start-up failures on standard error and ends the process, flushing every stream first
 * because _Exit does not.
 */
#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>

#include "shell/shell.h"

namespace quillark::shell {

void report_startup_failure(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", kStartupFailure, reason.c_str());
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quillark::shell
