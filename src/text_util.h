// Small text helpers shared across modules.
#pragma once

#include <string>
#include <string_view>

namespace vorda {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string_view trim(std::string_view text);
// Appends `s` as a quoted JSON string. `s` must be valid UTF-8; non-ASCII
// characters are written as they are.
void append_json_escaped(std::string& out, std::string_view s);
// A string as error messages and echoed user input quote it, so line feeds,
// quotes and control characters stay visible: in double quotes; quotes and
// backslashes escaped with a backslash; \n, \r, \t and \0 by name; other
// control characters (also U+0080 to U+009F) as \u{hex}; invalid UTF-8 bytes as
// \xHH.
std::string debug_quoted(std::string_view raw);

}  // namespace vorda
