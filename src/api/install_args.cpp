#include "api/install_args.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "api/output_text.h"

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
  const size_t n = utf8_char_length(s, i);
  if (n == 0) return {kInvalid, 1};
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The lead byte keeps 7, 5, 4 or 3 bits; each continuation byte 6.
  char32_t v = n == 1 ? byte(0) : byte(0) & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) v = (v << 6) | (byte(k) & 0x3F);
  return {v, n};
}

// The start of the code point that ends at s[end - 1].
size_t start_of_last(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return decode_at(s, i).length == end - i ? i : end - 1;
}

// Trims white space at both ends; with `keep_controls`, stops at a control
// character (a tab, a line feed), which JSON text would hold escaped.
std::string trim_white_space(std::string_view s, bool keep_controls = false) {
  const auto trimmed = [&](char32_t c) {
    return is_white_space(c) && !(keep_controls && is_control(c));
  };
  size_t begin = 0;
  while (begin < s.size()) {
    const CodePoint cp = decode_at(s, begin);
    if (!trimmed(cp.value)) break;
    begin += cp.length;
  }
  size_t end = s.size();
  while (end > begin) {
    const size_t start = start_of_last(s, end);
    if (!trimmed(decode_at(s, start).value)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

// How a value stands in the command lines.
enum class Place {
  unquoted_word,   // a shell word outside quotes
  bare_parameter,  // a CL parameter value within a double-quoted shell word
  quoted_string,   // a quoted CL string within a double-quoted shell word
  file_name,       // a quoted CL string within a double-quoted shell word, and
                   // a line of the SCP protocol
};

// Characters that end or change a double-quoted shell word or a quoted CL
// string.
constexpr std::string_view kQuotedWord = "\"'`$\\";
// Characters that end or change a double-quoted shell word or a CL value.
constexpr std::string_view kShellAndQuotes = "\"'`$\\;&|<>";
// Bare CL parameters also end at a parenthesis.
constexpr std::string_view kBareParameter = "\"'`$\\;&|<>()";
// An unquoted shell word also expands patterns and parses parentheses.
constexpr std::string_view kUnquotedWord = "\"'`$\\;&|<>()*?[]{}";

// The first thing in `value` that may not stand in that place, described for
// the user; nullopt when there is none.
std::optional<std::string> first_refused(std::string_view value, Place place) {
  const bool refuse_white_space = place != Place::quoted_string && place != Place::file_name;
  const std::string_view refused_chars = place == Place::unquoted_word    ? kUnquotedWord
                                         : place == Place::bare_parameter ? kBareParameter
                                         : place == Place::file_name      ? kQuotedWord
                                                                          : kShellAndQuotes;
  // Outside a quoted string, CL reads the rest of the command as a comment.
  if (place == Place::bare_parameter && value.find("/*") != std::string_view::npos) {
    return "the characters /*";
  }
  for (size_t i = 0; i < value.size();) {
    const CodePoint cp = decode_at(value, i);
    if (cp.value == '\n') return "a line feed";
    if (cp.value == '\t') return "a tab";
    if (is_control(cp.value)) return "a control character";
    if (refuse_white_space && is_white_space(cp.value)) return "white space";
    if (cp.value < 0x80 && refused_chars.find(static_cast<char>(cp.value)) != std::string::npos) {
      return std::string("the character ") + static_cast<char>(cp.value);
    }
    i += cp.length;
  }
  return std::nullopt;
}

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

namespace {

struct Field {
  const char* label;
  std::string_view value;
  Place place;
};

Outcome first_refused_field(const Field* begin, const Field* end) {
  for (const Field* f = begin; f != end; ++f) {
    if (auto what = first_refused(f->value, f->place)) {
      return Error{std::string(f->label) + " must not contain " + *what + "."};
    }
  }
  return Ok{};
}

constexpr const char* kLibraryLabel = "The library (QUILLARK_LIBL)";
constexpr const char* kIfsLabel = "The IFS folder (QUILLARK_IFS)";
constexpr const char* kPortLabel = "The admin server port (QUILLARK_SERVER_PORT)";

}  // namespace

Outcome check_install_values(const std::string& product, const InstallValues& values) {
  const std::array<Field, 4> fields{{
      {"The product name", product, Place::unquoted_word},
      {kLibraryLabel, values.library, Place::bare_parameter},
      {kIfsLabel, values.ifs, Place::quoted_string},
      {kPortLabel, values.port, Place::bare_parameter},
  }};
  return first_refused_field(fields.data(), fields.data() + fields.size());
}

namespace {

// check_install_values on the values that `args` gives, after the check of
// the page's own texts.
Outcome check_install_args(const std::string& product, const nlohmann::json& args,
                           const InstallValues& values) {
  // The page's own text first, so that a refusal names the character the
  // user typed (a line feed, a tab, a quote) rather than its JSON escape.
  const auto raw = [&](const char* key) {
    if (!args.is_object()) return std::string();
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::string();
    return trim_white_space(it->get_ref<const std::string&>(), true);
  };
  const std::string library = raw(kLibraryKey), ifs = raw(kIfsKey), port = raw(kPortKey);
  const std::array<Field, 3> fields{{
      {kLibraryLabel, library, Place::bare_parameter},
      {kIfsLabel, ifs, Place::quoted_string},
      {kPortLabel, port, Place::bare_parameter},
  }};
  if (Outcome safe = first_refused_field(fields.data(), fields.data() + fields.size()); !safe) {
    return safe;
  }
  return check_install_values(product, values);
}

}  // namespace

InstallRequest InstallRequest::read(std::string product, const nlohmann::json& args) {
  InstallRequest request;
  request.product_ = std::move(product);
  request.values_ = read_install_values(args);
  if (Outcome safe = check_install_args(request.product_, args, request.values_); !safe) {
    request.refusal_ = safe.error();
  }
  return request;
}

Outcome check_package_name(std::string_view name) {
  if (auto what = first_refused(name, Place::file_name)) {
    return Error{"The name of the package file " + std::string(name) + " must not contain " +
                 *what + "."};
  }
  return Ok{};
}

}  // namespace quillark
