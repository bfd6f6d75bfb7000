// The package upload by SCP, with percent progress on the page.
#pragma once

#include <filesystem>
#include <string>

#include "api/host.h"
#include "api/result.h"

namespace quillark {

// Sends the local file to `remote_path` on the host (mode 0751, no times),
// holding the session for the whole transfer, and sends progress lines
// ("<package_name> - N%", the name escaped as HTML text) to `window` as the
// whole percent changes. Succeeds
// only when the host has confirmed that it wrote the whole file. Backslashes
// in `remote_path` are sent as "/". An SSH failure's message (without its
// code) is what the page's red line shows.
Outcome upload_package(const std::string& package_name, const std::filesystem::path& local_path,
                       const std::string& remote_path, Window& window);

}  // namespace quillark
