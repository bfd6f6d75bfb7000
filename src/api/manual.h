// The manual-install instructions shown on the manual path.
#pragma once

#include <string>

#include "api/host.h"
#include "api/install_args.h"

namespace quillark {

// Sends the instructions block (the package to copy, the folder on the IBM i
// to copy it to, and the CL steps) to `window` as one install-status event.
// The request's values are shown even when the install job would refuse them.
void install_manuel(Application& app, Window& window, const InstallRequest& request);

// The ordered steps to run on the IBM i, as <li> items with nothing between
// them: the log-on, then the CL commands of cl_steps.h. Every value is
// HTML-escaped: the page inserts the block as HTML.
std::string manual_steps_html(const std::string& package_name, const InstallValues& values,
                              const std::string& remote_folder);

}  // namespace quillark
