/*
 * Decides whether an address belongs to the application origin: is_app_uri and app_path match the
 * origin as a literal prefix of the address text, while names_origin_host compares only the hosts
 * that host_of extracts, so other spellings of the same host also match.
 */
#include "shell/origin.h"

#include <string>

namespace quillark::shell {
namespace {

// The host of a "scheme://host/..." address in lower case, without user, port
// and trailing dot; "" when it has none. Backslashes count as slashes, as in
// a web address.
std::string host_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  auto rest = uri.substr(colon + 1);
  std::size_t slashes = 0;
  while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
  // Fewer than two slashes after the colon means no host: "mailto:x" gives "".
  if (slashes < 2) return {};
  rest = rest.substr(slashes);
  auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  auto port = authority.rfind(':');
  // An authority holding ']' keeps its text after the last colon, so "[::1]:8080" is not cut.
  if (port != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    authority = authority.substr(0, port);
  }
  while (!authority.empty() && authority.back() == '.') authority.remove_suffix(1);
  std::string host;
  for (char c : authority) host += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return host;
}

}  // namespace

bool is_app_uri(std::string_view origin, std::string_view uri) {
  return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin &&
         uri[origin.size()] == '/';
}

bool names_origin_host(std::string_view origin, std::string_view uri) {
  auto host = host_of(origin);
  return !host.empty() && host_of(uri) == host;
}

std::optional<std::string_view> app_path(std::string_view origin, std::string_view uri) {
  if (!is_app_uri(origin, uri)) return std::nullopt;
  auto path = uri.substr(origin.size());
  return path.substr(0, path.find_first_of("?#"));
}

}  // namespace quillark::shell
