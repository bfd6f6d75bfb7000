#include "api/install_args.h"

#include <array>
#include <cstdint>

namespace quillark {
namespace {

// Code points that Unicode counts as white space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

struct CodePoint {
  char32_t value;
  size_t length;  // bytes; an invalid byte reads as a code point of length 1
};

constexpr char32_t kInvalid = 0xFFFFFFFF;

CodePoint decode_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  char32_t v;
  if (c < 0x80) return {c, 1};
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    v = c & 0x07;
  } else {
    return {kInvalid, 1};
  }
  if (i + n > s.size()) return {kInvalid, 1};
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {kInvalid, 1};
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  return {v, n};
}

// The start of the code point that ends at s[end - 1].
size_t start_of_last(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return decode_at(s, i).length == end - i ? i : end - 1;
}

std::string trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const CodePoint cp = decode_at(s, begin);
    if (!is_white_space(cp.value)) break;
    begin += cp.length;
  }
  size_t end = s.size();
  while (end > begin) {
    const size_t start = start_of_last(s, end);
    if (!is_white_space(decode_at(s, start).value)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

// The first thing in `value` that the field may not hold, described for the
// user; nullopt when there is none.
std::optional<std::string> first_refused(std::string_view value, std::string_view refused_chars,
                                         bool refuse_white_space) {
  for (size_t i = 0; i < value.size();) {
    const CodePoint cp = decode_at(value, i);
    if (cp.value == '\n') return "a line feed";
    if (is_control(cp.value)) return "a control character";
    if (refuse_white_space && is_white_space(cp.value)) return "white space";
    if (cp.value < 0x80 && refused_chars.find(static_cast<char>(cp.value)) != std::string::npos) {
      return std::string("the character ") + static_cast<char>(cp.value);
    }
    i += cp.length;
  }
  return std::nullopt;
}

// Characters that end or change a double-quoted shell word or a CL value.
constexpr std::string_view kShellAndQuotes = "\"'`$\\;&|<>";
// Bare CL parameters also end at a parenthesis.
constexpr std::string_view kBareParameter = "\"'`$\\;&|<>()";
// An unquoted shell word also expands patterns and parses parentheses.
constexpr std::string_view kUnquotedWord = "\"'`$\\;&|<>()*?[]{}";

}  // namespace

std::string install_arg(const nlohmann::json& args, std::string_view key) {
  nlohmann::json value;  // null
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end()) value = *it;
  }
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::erase(text, '"');
  return trim_white_space(text);
}

InstallValues read_install_values(const nlohmann::json& args) {
  InstallValues v;
  v.library = install_arg(args, kLibraryKey);
  v.ifs = install_arg(args, kIfsKey);
  v.port = install_arg(args, kPortKey);
  return v;
}

std::optional<std::string> check_install_values(const std::string& product,
                                                const InstallValues& values) {
  struct Field {
    const char* label;
    std::string_view value;
    std::string_view refused_chars;
    bool refuse_white_space;
  };
  const std::array<Field, 4> fields{{
      {"The product name", product, kUnquotedWord, true},
      {"The library (QUILLARK_LIBL)", values.library, kBareParameter, true},
      {"The IFS folder (QUILLARK_IFS)", values.ifs, kShellAndQuotes, false},
      {"The admin server port (QUILLARK_SERVER_PORT)", values.port, kBareParameter, true},
  }};
  for (const Field& f : fields) {
    if (auto what = first_refused(f.value, f.refused_chars, f.refuse_white_space)) {
      return std::string(f.label) + " must not contain " + *what + ".";
    }
  }
  return std::nullopt;
}

}  // namespace quillark
