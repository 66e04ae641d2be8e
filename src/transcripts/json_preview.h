// Previews of JSON values taken straight from their raw text: a tool input
// or result may be many megabytes, and its preview needs only its first
// couple of hundred characters, so the text is produced lazily and never
// whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorda {

// preview_line(compact JSON of the value with object keys in ascending byte
// order, max_chars), where `raw` is the value's JSON text. nullopt when the
// text is not one well-formed JSON value as far as it had to be read.
std::optional<std::string> compact_json_preview(std::string_view raw,
                                                std::size_t max_chars);

// preview_line(decoded string, max_chars), where `raw` is a JSON string
// literal (with its quotes, trailing white space allowed) in valid UTF-8, as
// text the JSON parser has read is. Decodes only as much of the string as
// the preview needs.
std::optional<std::string> json_string_preview(std::string_view raw,
                                               std::size_t max_chars);

// The compact, sorted-key JSON text of the value (whole), for tests and for
// callers that need it all.
std::optional<std::string> compact_sorted_json(std::string_view raw);

}  // namespace vorda
