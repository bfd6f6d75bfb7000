// What a page may open with the system's default handler: a regular
// expression that the whole path or address must match.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillark::shell {

class OpenScope {
 public:
  // nullopt when `pattern` is not a valid (ECMAScript) regular expression.
  static std::optional<OpenScope> compile(std::string_view pattern, std::string* error = nullptr);
  // A default scope allows nothing.
  OpenScope() = default;

  bool allows(std::string_view target) const;

 private:
  struct Pattern;
  std::shared_ptr<const Pattern> pattern_;
};

}  // namespace quillark::shell
