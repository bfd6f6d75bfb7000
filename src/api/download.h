// Fetching one file from the host by SCP.
#pragma once

#include <filesystem>
#include <string>

#include "api/result.h"

namespace quillark {

// Fetches `remote_path` (backslashes sent as "/") and stores it at
// `local_path`, replacing whatever is there. The file is streamed into a
// temporary file next to it and renamed into place when complete, so a
// failed transfer leaves nothing at `local_path`. True when the local file
// has been written; false when the host won't send the file; an error saying
// why when the transfer fails on the way (connection lost, transfer stalled)
// or the local file can't be written. Diagnostic lines go to standard output.
Result<bool> download_file(const std::filesystem::path& local_path, const std::string& remote_path);

// The path between double quotes with backslashes, quotes and control
// characters escaped by a backslash (as the diagnostic lines show it).
std::string debug_path(const std::filesystem::path& path);

}  // namespace quillark
