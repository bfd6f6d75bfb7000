// Running remote command lines on the session, each on its own channel,
// with their output streamed to the page.
#pragma once

#include <string>
#include <vector>

#include "api/host.h"
#include "api/result.h"

namespace quillark {

// Runs each command line in turn as "cd " + remote_folder + " && " + line,
// sending every chunk of its output (at most 1024 bytes, standard error
// first when both streams have data) to `window` as an install-status event
// as soon as it arrives. The host's notice of a missing home folder is left
// out, line by line. The value tells whether any standard-error text was
// sent (bytes that aren't UTF-8 are shown as U+FFFD and count too). An error
// when a channel can't be opened or the connection is lost.
Result<bool> run_commands(Window& window, const std::vector<std::string>& commands,
                          const std::string& remote_folder);

// Runs `command_line` as it is on a channel of its own and waits for it to
// end. An error when it can't run or ends with a non-zero exit status; the
// error text is then what it wrote to standard error (else its exit status).
// Standard output is read and dropped.
Outcome run_and_wait(const std::string& command_line);

}  // namespace quillark
