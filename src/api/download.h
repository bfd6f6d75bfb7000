// Fetching one file from the host by SCP.
#pragma once

#include <filesystem>
#include <string>

#include "api/result.h"

namespace quillark {

// Fetches `remote_path` (backslashes sent as "/") and stores it at
// `local_path`, replacing what is there. True when the local file has been
// written; false, with diagnostic lines on standard output, when the host has
// no such file or the local file can't be written. An error when the
// connection is lost on the way.
Result<bool> download_file(const std::filesystem::path& local_path, const std::string& remote_path);

// The path between double quotes with backslashes, quotes and control
// characters escaped by a backslash (as the diagnostic lines show it).
std::string debug_path(const std::filesystem::path& path);

}  // namespace quillark
