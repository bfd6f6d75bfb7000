// The local resource folders bin/ and log/, the package version, and the path
// forms used for remote paths.
#pragma once

#include <string>

#include "api/host.h"

namespace quillark {

// The version carried by the package file's name in bin/ ("" when none).
std::string get_version(const Application& app);

}  // namespace quillark
