// Markdown made plain for the one-glance texts of the session cards: what
// the assistant wrote, without the marks that only make sense rendered.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorda {

// `markdown` without its marks: ATX headings' #s, emphasis (** __ * _ and
// ~~), inline code backticks, links and images ([t](u) and ![t](u) become
// t), list markers and task boxes, blockquote >s, code fences (their code
// is kept), thematic breaks and table rules. Backslash escapes give their
// character. A _ inside a word (snake_case) and a * with space on both
// sides (2 * 3) are text. Lines stay lines.
std::string markdown_to_plain(std::string_view markdown);

// `text` on one line (every run of white space one space, none at either
// end), cut to at most `max_chars` characters (Unicode scalar values), the
// last of them "…" when it was longer. `text` is UTF-8.
std::string one_line(std::string_view text, std::size_t max_chars);

}  // namespace vorda
