/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code-page calls, and turns an HRESULT into
 * the system's message followed by the code in hex.
 */
#include "shell/win/text.h"

#include <cstdio>

namespace quillark::shell::win {

// Two passes: the first call, with no buffer, returns the count of UTF-16 units needed, and the
// second fills a string of exactly that size. Lengths are explicit, so no terminator is counted,
// and empty input returns early.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string error_text(HRESULT code) {
  wchar_t* message = nullptr;
  DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = size > 0 ? narrow(std::wstring_view(message, size)) : std::string();
  LocalFree(message);
  // The system's messages end with a line break, which is trimmed here.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  // With no message text, code 5 gives "error 0x00000005".
  return text.empty() ? std::string("error ") + hex : text + " (" + hex + ")";
}

}  // namespace quillark::shell::win
