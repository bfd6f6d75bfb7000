#include "api/job_log_viewer.h"

#include <vector>

#include "api/resources.h"

namespace quillark {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:" or "C|", the first segment of a drive-letter path.
bool is_drive_letter(std::string_view segment) {
  return segment.size() == 2 && is_alpha(segment[0]) && (segment[1] == ':' || segment[1] == '|');
}

// A URL parser's path percent-encode set, with "?" and "#" added (see the header).
std::string encode_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    const bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' ||
                        c == '?' || c == '`' || c == '{' || c == '}';
    if (encode) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> file_address_url(std::string_view address) {
  if (!starts_with_ignoring_case(address, "file:")) return std::nullopt;
  std::string_view rest = address.substr(5);
  std::string host;
  if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
    rest.remove_prefix(2);
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view name = rest.substr(0, end);
    if (is_drive_letter(name)) {
      // "file://C:\x": the drive letter starts the path, there is no host.
      name = {};
    } else {
      rest.remove_prefix(end);
    }
    for (const char c : name) {
      host += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (host == "localhost") host.clear();
  }
  // Each segment follows a separator; ".." stops at the drive letter.
  std::vector<std::string> segments;
  if (!rest.empty() && is_separator(rest[0])) rest.remove_prefix(1);
  for (;;) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view segment = rest.substr(0, end);
    const bool last = end == rest.size();
    const bool drive = host.empty() && !segments.empty() && is_drive_letter(segments[0]);
    if (segment == ".." || segment == ".") {
      if (segment == ".." && segments.size() > (drive ? 1u : 0u)) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (host.empty() && segments.empty() && is_drive_letter(segment)) {
      segments.push_back({segment[0], ':'});
    } else {
      segments.push_back(encode_segment(segment));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string url = "file://" + host;
  for (const auto& segment : segments) url += "/" + segment;
  return url;
}

void open_file(Application& app) {
  JobLog log = latest_joblog(app);
  if (log.address.empty()) return;
  // An address that is no file address shows nothing.
  auto url = file_address_url(log.address);
  if (!url) return;
  WindowRequest request;
  request.label = "label";
  request.url = std::move(*url);
  request.title = std::move(log.name);
  request.width = 1024.0;
  request.height = 800.0;
  if (app.open_window(request) == OpenWindowResult::label_taken) {
    // The viewer is already open: show it the newest log rather than fail.
    // If the user closed it meanwhile, open it afresh.
    if (!app.present_window(request)) app.open_window(request);
  }
}

}  // namespace quillark
