#include "shell/origin.h"

namespace quillark::shell {

bool is_app_uri(std::string_view origin, std::string_view uri) {
  return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin &&
         uri[origin.size()] == '/';
}

std::optional<std::string_view> app_path(std::string_view origin, std::string_view uri) {
  if (!is_app_uri(origin, uri)) return std::nullopt;
  auto path = uri.substr(origin.size());
  return path.substr(0, path.find_first_of("?#"));
}

}  // namespace quillark::shell
