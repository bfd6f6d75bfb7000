// Opens the newest saved job log in a second window.
#pragma once

#include "api/host.h"

namespace quillark {

void open_file(Application& app);

}  // namespace quillark
