/*
 * Parses version strings of exactly three dot-separated decimal components into SemVer.
 */
#include "shell/config.h"

#include <charconv>

namespace quillark::shell {
namespace {

// One decimal component: digits only, no leading zero unless it is "0".
std::optional<unsigned> parse_component(std::string_view text) {
  // Leading zeros such as "01" fail, and from_chars must consume every character without
  // overflowing unsigned.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::optional<unsigned> parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    parts[i] = parse_component(text.substr(0, dot));
    if (!parts[i]) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return SemVer{*parts[0], *parts[1], *parts[2]};
}

}  // namespace quillark::shell
