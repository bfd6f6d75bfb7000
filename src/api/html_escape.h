// Text made safe to insert into a page as HTML.
#pragma once

#include <string>
#include <string_view>

namespace quillark {

// Escapes &, <, >, " and ' so that the text shows as itself in element content
// and in quoted attribute values.
std::string escape_html(std::string_view text);

}  // namespace quillark
