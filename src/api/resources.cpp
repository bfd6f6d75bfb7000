#include "api/resources.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "api/output_text.h"
#include "os/os.h"

namespace quillark {
namespace fs = std::filesystem;

namespace {

// File names are bytes here; the page gets UTF-8, each invalid byte as U+FFFD.
std::string to_text(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t n = utf8_char_length(name, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(name.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string without_double_quotes(std::string text) {
  std::erase(text, '"');
  return text;
}

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(what, pos)) != std::string_view::npos;) {
    out.append(text.substr(pos, hit - pos));
    out.append(with);
    pos = hit + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The text after the name's last ".", unless that "." is its first character.
// None for a name without an extension: such a file is passed over.
std::optional<std::string_view> extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Visits the regular files (links followed) of a resource folder in listing
// order. A folder that can't be resolved or listed has no entries; an entry
// that can't be read is skipped.
template <class Visit>
void scan_folder(const Application& app, std::string_view folder, Visit visit) {
  const std::optional<fs::path> dir = app.resolve_resource(folder);
  if (!dir) return;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    visit(*it);
  }
}

}  // namespace

PackageFile find_package(const Application& app) {
  PackageFile result;
  scan_folder(app, "bin", [&](const fs::directory_entry& entry) {
    const std::string name = to_text(os::path_text(entry.path().filename()));
    const std::string unquoted = without_double_quotes(name);
    // The name drops its quotes after the extension test, the version before.
    if (extension_of(name) == "savf") result.name = unquoted;
    if (extension_of(unquoted) == "savf") {
      const size_t hyphen = unquoted.rfind('-');
      const std::string_view tail = hyphen == std::string::npos
                                        ? std::string_view(unquoted)
                                        : std::string_view(unquoted).substr(hyphen + 1);
      result.version = replace_all(tail, ".savf", "");
    }
  });
  return result;
}

std::string find_package_file(const Application& app) {
  return find_package(app).name;
}

std::string get_version(const Application& app) {
  return find_package(app).version;
}

JobLog latest_joblog(const Application& app) {
  using namespace std::chrono;
  JobLog result;
  long long best = 0;
  scan_folder(app, "log", [&](const fs::directory_entry& entry) {
    const std::string name = to_text(os::path_text(entry.path().filename()));
    if (extension_of(name) != "pdf") return;
    std::error_code ec;
    const fs::file_time_type written = entry.last_write_time(ec);
    if (ec) return;
    // Whole seconds since 1970, the fraction dropped; earlier times never win.
    const auto since_epoch = file_clock::to_sys(written).time_since_epoch();
    const long long seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
    if (seconds <= best) return;
    // A path in the extended-length form is absolute already; the library's
    // absolute() would put the current drive before it.
    std::string path = os::path_text(entry.path());
    if (!path.starts_with(R"(\\?\)")) {
      std::error_code abs_ec;
      const fs::path absolute = fs::absolute(entry.path(), abs_ec);
      if (abs_ec) return;
      path = os::path_text(absolute);
    }
    result.address = job_log_address(path);
    result.name = name;
    best = seconds;
  });
  return result;
}

std::string to_windows_path(std::string text, char separator) {
  for (char& c : text) {
    if (c == separator) c = '\\';
  }
  return text;
}

std::string from_windows_path(std::string_view native) {
  const auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  std::string out;
  if (!native.empty() && is_separator(native.front())) out.push_back('/');
  size_t pos = 0;
  while (pos < native.size()) {
    size_t end = pos;
    while (end < native.size() && !is_separator(native[end])) ++end;
    const std::string_view component = native.substr(pos, end - pos);
    if (!component.empty() && component != ".") {
      out.append(component);
      out += '/';
    }
    pos = end + 1;
  }
  if (!out.empty() && out != "/" && !native.ends_with('\\')) out.pop_back();
  return out;
}

std::string remote_folder(const std::string& product) {
  std::string path = "/tmp/";
  path += product;
  return from_windows_path(to_windows_path(std::move(path), '/'));
}

std::string remote_package_file(const std::string& product, const std::string& package_name) {
  // The SSH layer hands native paths to SCP with every backslash made "/".
  std::string text = "/tmp/";
  text += product;
  text += '/';
  text += package_name;
  std::string path = to_windows_path(std::move(text), '/');
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string remote_job_log() {
  return "/tmp/quillark_install.pdf";
}

std::string job_log_address(std::string_view absolute_path) {
#ifdef _WIN32
  // The extended-length prefix becomes "file:/", which the URL parser reads
  // as a file URL with a drive-letter path. A folder on a network share
  // ("\\?\UNC\server\share\...") becomes "file://server\share\...", a
  // file URL with the server as its host.
  static constexpr std::string_view kUnc = R"(\\?\UNC\)";
  if (absolute_path.starts_with(kUnc)) {
    return "file://" + std::string(absolute_path.substr(kUnc.size()));
  }
  return replace_all(absolute_path, R"(\\?\)", "file:/");
#else
  return file_url(absolute_path);
#endif
}

std::string file_url(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : absolute_path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

}  // namespace quillark
