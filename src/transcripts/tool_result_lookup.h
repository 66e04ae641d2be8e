// The whole text of one tool result, for a reader who opens it: the
// conversation's turns hold only its first lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "error.h"

namespace vorda {

// What the tool-output endpoint sends at most.
inline constexpr std::size_t kMaxToolResultBytes = 262144;

struct ToolResultText {
  std::string text;        // at most the bound, cut on a character boundary
  bool truncated = false;  // the text was longer
};

// The text (as the conversation shows it: array content's text blocks
// joined by line feeds, "[image]" for images) of the first tool_result
// answering `tool_use_id` in the transcript at `path`, cut to `max_bytes`;
// nullopt when there is none. Streams the file like parse_transcript and
// parses only lines that mention the id. Fails only when the file cannot
// be opened or read.
Result<std::optional<ToolResultText>> find_tool_result(
    const std::string& path, const std::string& tool_use_id,
    std::size_t max_bytes = kMaxToolResultBytes);

}  // namespace vorda
