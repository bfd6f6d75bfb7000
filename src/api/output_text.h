// Turning raw remote output into text for the page: UTF-8 checks, keeping a
// character that a read boundary split, and HTML escaping.
#pragma once

#include <string>
#include <string_view>

namespace quillark {

// Whether `text` is valid UTF-8 as a whole.
bool is_valid_utf8(std::string_view text);

// The length (1 to 4) of the valid UTF-8 character that starts at `text[at]`,
// 0 when none does.
size_t utf8_char_length(std::string_view text, size_t at);

// The number of bytes (0 to 3) at the end of `text` that form the beginning
// of a multi-byte UTF-8 character whose remaining bytes are still to come.
size_t incomplete_utf8_tail(std::string_view text);

// `text` with each ill-formed sequence (each maximal part of one that could
// begin a character) replaced by U+FFFD, so nothing of it is lost from view.
std::string replace_invalid_utf8(std::string_view text);

// `text` with &, <, >, " and ' written as character references, so that the
// page shows it as text.
std::string html_escape(std::string_view text);

}  // namespace quillark
