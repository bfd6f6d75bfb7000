// The one SSH session to the IBM i and the connection check behind the page's
// CONNECT button.
#pragma once

#include <string>

#include "api/records.h"

namespace quillark {

// Replaces the process-wide session with a fresh one, connected to port 22 of
// `host` and logged in. Never fails as a command: failures come back inside
// the Status (`error` set, the error text as `message`).
Status verify_connection(const std::string& host, const std::string& user,
                         const std::string& password);

}  // namespace quillark
