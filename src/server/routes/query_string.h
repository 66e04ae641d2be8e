// The query of a request URL and the decoding of its values, shared by every
// endpoint that reads a query parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorda {

// Percent-escapes ("%41", also "%+A") and '+' for a space; text that does
// not decode to valid UTF-8 becomes empty text.
std::string decode_query_value(std::string_view raw);

// The text after the first '?' up to the next '?' (empty without one).
std::string_view query_of(std::string_view url);

// The decoded value of the last piece whose key is exactly `key` (keys are
// not decoded) and which has a '='; nullopt when there is none.
std::optional<std::string> query_param(std::string_view url,
                                       std::string_view key);

}  // namespace vorda
