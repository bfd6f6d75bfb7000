// The manual-install instructions shown on the manual path.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "api/host.h"

namespace quillark {

// Sends the instructions block (the package to copy, the folder on the IBM i
// to copy it to, and the CL steps) to `window` as one install-status event.
void install_manuel(Application& app, Window& window, const std::string& product,
                    const nlohmann::json& args);

// The ordered steps to run on the IBM i, as <li> items with nothing between
// them. Every value is HTML-escaped: the page inserts the block as HTML.
std::string manual_steps_html(const std::string& package_name, const nlohmann::json& args,
                              const std::string& remote_folder);

}  // namespace quillark
