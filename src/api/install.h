// The install job behind the page's INSTALL button.
#pragma once

#include "api/host.h"
#include "api/install_args.h"
#include "api/records.h"
#include "api/result.h"

namespace quillark {

// Uploads the package, runs the preparation batch and the install command on
// the session that verify_connection opened, fetches the job log. Sends its
// progress to `window` as events; answers with an Installation, or with an
// error text when the job could not run to its end (after one red
// "Error: ..." event). Unsafe values and a missing package are refused before
// the host is asked to do anything. While another install runs, it answers at
// once with an error text and sends nothing; while a connection check runs,
// it answers at once with an error text after one red "Error: ..." event.
Result<Installation> install(Application& app, Window& window, const InstallRequest& request);

}  // namespace quillark
