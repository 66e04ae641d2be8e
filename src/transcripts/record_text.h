// extract_text over a record already parsed by simdjson's DOM reader, for
// the scanners that read many records (thread listing, handoff).
#pragma once

#include <optional>
#include <string>

#include <simdjson.h>

namespace vorda {

std::optional<std::string> extract_text_dom(simdjson::dom::element record);

// The value at `key` of `object` when it is a string.
std::optional<std::string_view> dom_string_field(simdjson::dom::element object,
                                                 std::string_view key);

}  // namespace vorda
