// A transcript record flattened to one text, for the readers that show a
// record as a line or a paragraph: the thread listing, the handoff primer
// and the transcript binding. Records are read with simdjson's DOM reader;
// the conversation view reads them into turns instead (transcript_reader.h).
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorda {

// message.content as it is when it is a string, or its text, tool_use and
// tool_result parts joined by line feeds; nullopt when there is nothing to
// show.
std::optional<std::string> record_text(simdjson::dom::element record);

// The value at `key` of `object` when it is a string.
std::optional<std::string_view> dom_string_field(simdjson::dom::element object,
                                                 std::string_view key);

}  // namespace vorda
