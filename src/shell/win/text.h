// UTF-8 (our texts) and UTF-16 (Windows' texts), and the system's error texts,
// from the platform layer under the names the backend uses.
#pragma once

#include <windows.h>
// CoTaskMemFree
#include <objbase.h>

#include <string>
#include <string_view>

#include "os/os.h"

namespace quillark::shell::win {

using os::narrow;
using os::widen;

// A text that the callee allocated with CoTaskMemAlloc, freed with it.
class CoTaskText {
 public:
  CoTaskText() = default;
  ~CoTaskText() { CoTaskMemFree(text_); }
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  LPWSTR* out() { return &text_; }
  std::string utf8() const { return text_ != nullptr ? narrow(text_) : std::string(); }

 private:
  LPWSTR text_ = nullptr;
};

// The system's text for an HRESULT or error code, in the platform layer's
// form ("<system message> (os error N)").
inline std::string error_text(HRESULT code) {
  return os::result_text(code);
}

}  // namespace quillark::shell::win
