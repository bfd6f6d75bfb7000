// UTF-8 (our texts) and UTF-16 (Windows' texts).
#pragma once

#include <windows.h>
// CoTaskMemFree
#include <objbase.h>

#include <string>
#include <string_view>

namespace quillark::shell::win {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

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

// The system's text for an HRESULT or error code, with the code.
std::string error_text(HRESULT code);

}  // namespace quillark::shell::win
