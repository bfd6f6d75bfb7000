#include "api/job_log_viewer.h"

namespace quillark {

// Placeholder until the viewer lands.
void open_file(Application&) {}

}  // namespace quillark
