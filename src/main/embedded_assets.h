// Every file of the front-end folder, compiled in; generated at build time.
#pragma once

#include "shell/assets.h"

namespace quillark {

const shell::AssetTable& embedded_assets();

}  // namespace quillark
