// Text shown as a double-quoted literal, the way a debugger prints a string,
// so that line feeds and quotes in echoed user input stay visible.
#pragma once

#include <string>
#include <string_view>

namespace vorda {

// Encloses `text` in double quotes; escapes \" and \\, writes \n, \r, \t and
// \0 by name and other control characters as \u{hex}.
std::string quoted_literal(std::string_view text);

}  // namespace vorda
