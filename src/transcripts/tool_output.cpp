#include "transcripts/tool_output.h"

#include "transcripts/text_preview.h"

namespace vorda {
namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// The first line that is not blank, without its line feed (or a carriage
// return before it), as preview_line picks it; its end is where the text
// after it starts. Empty `line` when every line is blank.
struct FirstLine {
  std::string_view line;
  std::size_t end = 0;
};

FirstLine first_non_blank_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) return {line, stop};
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return {};
}

bool is_trailing_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t n = 0;
  for (char c : text) n += is_continuation(c) ? 0 : 1;
  return n;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

ToolOutputView view_tool_output(std::string_view text) {
  ToolOutputView view;
  view.summary = preview_line(text, kToolSummaryChars);
  const FirstLine first = first_non_blank_line(text);
  if (first.line.empty()) return view;
  const bool line_fits = first.line.size() <= kToolSummaryChars ||
                         count_chars(first.line) <= kToolSummaryChars;
  if (line_fits && is_blank(text.substr(first.end))) return view;

  // From the first shown line: whole lines up to the line limit, cut
  // earlier when the character limit comes first.
  std::string_view rest = text.substr(
      static_cast<std::size_t>(first.line.data() - text.data()));
  std::size_t lines = 1;
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < rest.size(); ++end) {
    const char c = rest[end];
    if (is_continuation(c)) continue;
    if (chars == kToolPreviewChars) break;
    if (c == '\n' && ++lines > kToolPreviewLines) break;
    ++chars;
  }
  while (end > 0 && is_trailing_space(rest[end - 1])) --end;
  view.preview = std::string(rest.substr(0, end));
  view.full_length = count_chars(text);
  return view;
}

}  // namespace vorda
