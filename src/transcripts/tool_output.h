// How a tool's output is shown in a conversation: a one-line summary, the
// first lines when the summary shows less than the whole, and the length
// of the whole; the full text is fetched on demand, cut to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorda {

inline constexpr std::size_t kToolSummaryChars = 200;
inline constexpr std::size_t kToolPreviewLines = 12;
inline constexpr std::size_t kToolPreviewChars = 2000;

struct ToolOutputView {
  std::string summary;  // preview_line(text, kToolSummaryChars)
  // Empty when the summary already shows all of the text that is not
  // white space; otherwise the text from its first non-blank line, up to
  // kToolPreviewLines lines or kToolPreviewChars characters, trailing
  // white space removed.
  std::string preview;
  // Characters (Unicode scalar values) of the whole text; set with preview.
  std::uint64_t full_length = 0;
};

// `text` is valid UTF-8.
ToolOutputView view_tool_output(std::string_view text);

// Characters in valid UTF-8 text.
std::uint64_t count_chars(std::string_view text);

// The longest prefix of valid UTF-8 `text` that is at most `max_bytes`
// long and ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace vorda
