// The install job behind the page's INSTALL button.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "api/host.h"
#include "api/records.h"
#include "api/result.h"

namespace quillark {

// Uploads the package, runs the preparation batch and the install command on
// the session that verify_connection opened, fetches the job log. Sends its
// progress to `window` as events; answers with an Installation, or with an
// error text when the job could not run to its end (after one red
// "Error: ..." event). Unsafe values and a missing package are refused before
// the host is asked to do anything.
Result<Installation> install(Application& app, Window& window, const std::string& product,
                             const nlohmann::json& args);

// The job's part after the upload: the waiting notices, the preparation batch
// and the install command with their phase events. The value tells whether
// the install command wrote to standard error.
Result<bool> run_install_batches(const std::string& package_name, const nlohmann::json& args,
                                 const std::string& remote_folder, Window& window);

}  // namespace quillark
