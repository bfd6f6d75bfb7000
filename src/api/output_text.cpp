#include "api/output_text.h"

namespace quillark {
namespace {

// Length of the character that `lead` begins, 0 when it can't begin one.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The allowed range of the byte after `lead` (excludes overlong forms,
// surrogates and code points above U+10FFFF).
void second_byte_range(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
}

// Whether the `count` bytes at `p` after a lead byte are valid continuation
// bytes for that lead.
bool valid_continuation(unsigned char lead, const unsigned char* p, size_t count) {
  unsigned char low, high;
  second_byte_range(lead, low, high);
  for (size_t k = 0; k < count; ++k) {
    const unsigned char lo = k == 0 ? low : 0x80;
    const unsigned char hi = k == 0 ? high : 0xBF;
    if (p[k] < lo || p[k] > hi) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_char_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

size_t utf8_char_length(std::string_view text, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t length = sequence_length(p[at]);
  if (length == 0 || at + length > text.size()) return 0;
  return valid_continuation(p[at], p + at + 1, length - 1) ? length : 0;
}

size_t incomplete_utf8_tail(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // A lead byte can stand at most three bytes from the end of an incomplete
  // character.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = p[n - back];
    if (c >= 0x80 && c <= 0xBF) continue;  // a continuation byte: look further back
    const size_t length = sequence_length(c);
    if (length <= back) return 0;  // complete (or not a lead byte at all)
    return valid_continuation(c, p + n - back + 1, back - 1) ? back : 0;
  }
  return 0;
}

std::string replace_invalid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (const size_t length = utf8_char_length(text, i); length > 0) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // The lead byte and as many fitting continuation bytes as follow it.
    const size_t length = sequence_length(p[i]);
    size_t bad = 1;
    while (length > 1 && bad < length && i + bad < text.size() &&
           valid_continuation(p[i], p + i + 1, bad)) {
      ++bad;
    }
    out += "\xEF\xBF\xBD";
    i += bad;
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quillark
