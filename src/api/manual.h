// The manual-install instructions shown on the manual path.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "api/host.h"

namespace quillark {

// Sends the instructions block to `window` as one install-status event.
void install_manuel(Application& app, Window& window, const std::string& product,
                    const nlohmann::json& args);

}  // namespace quillark
