// The two kinds of error that the SSH layer reports, and their text forms as
// the page shows them.
#pragma once

#include <string>

#include "api/result.h"
#include "os/os.h"  // os_error_text: the other kind

namespace quillark {

// An error reported by libssh2 (or by our wait on its socket): its negative
// code, its message, and the text "[Session(<code>)] <message>".
Error ssh_error(int code, std::string message);

// libssh2's fixed description of an error code ("unknown error" for codes it
// doesn't know), used when its last error doesn't belong to the failing call.
std::string ssh_error_description(int code);

}  // namespace quillark
