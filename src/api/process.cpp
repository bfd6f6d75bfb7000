#include "api/process.h"

#include "os/os.h"

namespace quillark {

void close(Application&) {
  // No exit handlers: other threads may be in the middle of a task.
  os::exit_now(0);
}

}  // namespace quillark
