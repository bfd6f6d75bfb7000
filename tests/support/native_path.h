// Paths as the system writes them, for tests that run on Linux and Windows.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/os.h"

namespace quillark::testing {

// The separator that the system puts between a folder and its entries.
#ifdef _WIN32
inline constexpr const char* kSep = "\\";
#else
inline constexpr const char* kSep = "/";
#endif

// The folder as the shell's resource service gives it: on Windows in the
// extended-length form ("\\?\C:\..."), elsewhere as it is.
inline std::filesystem::path resource_form(const std::filesystem::path& folder) {
#ifdef _WIN32
  return std::filesystem::path(L"\\\\?\\" + folder.native());
#else
  return folder;
#endif
}

// System error codes the tests expect, in the system's own numbering.
struct ErrorCodes {
  int no_file;     // a file that doesn't exist
  int no_folder;   // a file in a folder that doesn't exist
  int is_folder;   // a folder opened as a file
  int refused;     // a TCP connection refused
  int not_folder;  // a file in a "folder" that is a file
  int timed_out;   // a TCP connect not answered in time
};
#ifdef _WIN32
inline constexpr ErrorCodes kCodes{2, 3, 5, 10061, 3, 10060};
#else
inline constexpr ErrorCodes kCodes{2, 2, 21, 111, 20, 110};
#endif

// Whether `name` has the form joblog-YYYYmmdd-HHMMSS.pdf.
inline bool is_job_log_name(std::string_view name) {
  constexpr std::string_view kForm = "joblog-########-######.pdf";
  if (name.size() != kForm.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    if (kForm[i] == '#' ? !digit : name[i] != kForm[i]) return false;
  }
  return true;
}

// A plain path (no quotes or control characters) in the debug form.
inline std::string debug_form(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : os::path_text(path)) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The job-log address of `file` (in resource_form), as the viewer gets it:
// file:/C:\...\x.pdf on Windows, a percent-encoded file:// URL elsewhere (for
// paths without characters to encode).
inline std::string job_log_address_of(const std::filesystem::path& file) {
#ifdef _WIN32
  return "file:/" + os::path_text(file).substr(4);
#else
  return "file://" + file.string();
#endif
}

}  // namespace quillark::testing
