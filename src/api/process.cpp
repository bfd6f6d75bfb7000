#include "api/process.h"

#include <unistd.h>

#include <cstdio>

namespace quillark {

void close(Application&) {
  // No exit handlers: other threads may be in the middle of a task.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace quillark
