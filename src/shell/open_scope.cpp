#include "shell/open_scope.h"

// GCC 12 reports false "maybe uninitialized" warnings inside <regex> when
// built with the sanitizers; they are in the library's code, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace quillark::shell {

struct OpenScope::Pattern {
  std::regex regex;
};

std::optional<OpenScope> OpenScope::compile(std::string_view pattern, std::string* error) {
  try {
    OpenScope scope;
    scope.pattern_ = std::make_shared<const Pattern>(Pattern{std::regex(std::string(pattern))});
    return scope;
  } catch (const std::regex_error& e) {
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

bool OpenScope::allows(std::string_view target) const {
  return pattern_ != nullptr && std::regex_match(target.begin(), target.end(), pattern_->regex);
}

}  // namespace quillark::shell
