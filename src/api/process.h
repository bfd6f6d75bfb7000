// Ending the program from the page.
#pragma once

#include "api/host.h"

namespace quillark {

// Ends the process at once with exit status 0, from the calling thread.
[[noreturn]] void close(Application& app);

}  // namespace quillark
