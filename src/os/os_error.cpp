// What both systems share of the platform layer: the form of a system error
// text.
#include <string>

#include "os/os.h"

namespace quillark {

std::string os::error_form(std::string message, int code) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '\t')) {
    message.pop_back();
  }
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace quillark
