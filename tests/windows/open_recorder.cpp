// The system's handler for http, https, mailto, file and folders in the Wine
// prefix of the Windows tests: instead of a browser or a file manager, it
// appends the address it was given to the file named by
// QUILLARK_OPEN_RECORD (inherited from the program that opened it), one JSON
// text per line, and ends. Nothing is shown.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* path = _wgetenv(L"QUILLARK_OPEN_RECORD");
  if (path == nullptr) return 2;
  std::string line = "[";
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "," : "") + json_text(utf8(argv[i]));
  line += "]\n";
  std::FILE* file = _wfopen(path, L"ab");
  if (file == nullptr) return 3;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return 0;
}
