#include "transcripts/tool_output.h"

#include <cstring>

#include "transcripts/text_preview.h"

namespace vorda {
namespace {

constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // U+2026

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// The first line that is not blank, as preview_line picks it: without its
// line feed, and without a carriage return before that line feed (the last
// line, which has none, keeps its carriage return). `end` is where the text
// after it starts. Empty `line` when every line is blank.
struct FirstLine {
  std::string_view line;
  std::size_t end = 0;
};

FirstLine first_non_blank_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, stop - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!is_blank(line)) return {line, stop};
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return {};
}

// How many bytes at the start of `text` are ASCII, eight at a time.
std::size_t ascii_prefix(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & kHigh) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Continuation bytes (10xxxxxx) among the eight bytes at `p`.
unsigned continuation_bytes(const char* p) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t marks = word & ~(word << 1) & kHigh;
  return static_cast<unsigned>(((marks >> 7) * 0x0101010101010101ULL) >> 56);
}

// Bytes of the first `n` characters of `text` (all of it when shorter).
std::size_t bytes_of_chars(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text.size();
  // Mostly ASCII: a byte is a character.
  if (ascii_prefix(text.substr(0, n + 1)) > n) return n;
  // Whole words while the characters that start in them stay within n.
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i + 8 <= text.size()) {
    const std::size_t starts = 8 - continuation_bytes(text.data() + i);
    if (chars + starts > n) break;
    chars += starts;
    i += 8;
  }
  for (; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (chars == n) return i;
    ++chars;
  }
  return text.size();
}

bool is_trailing_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::uint64_t count_chars(std::string_view text) {
  // Characters are the bytes that are not continuation bytes; eight bytes
  // at a time, as tool outputs run to megabytes.
  const char* p = text.data();
  const char* end = p + text.size();
  std::uint64_t continuation = 0;
  for (; end - p >= 8; p += 8) continuation += continuation_bytes(p);
  for (; p < end; ++p) continuation += is_continuation(*p) ? 1 : 0;
  return text.size() - continuation;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

ToolOutputView view_tool_output(std::string_view text) {
  ToolOutputView view;
  const FirstLine first = first_non_blank_line(text);
  if (first.line.empty()) return view;
  const std::size_t shown = bytes_of_chars(first.line, kToolSummaryChars);
  const bool line_cut = shown < first.line.size();
  view.summary.reserve(shown + kCutMark.size());
  view.summary.assign(first.line.substr(0, shown));
  if (line_cut) view.summary += kCutMark;
  if (!line_cut && is_blank(text.substr(first.end))) return view;

  // From the first shown line: whole lines up to the line limit, cut
  // earlier when the character limit comes first.
  const std::string_view rest = text.substr(
      static_cast<std::size_t>(first.line.data() - text.data()));
  const std::string_view window = rest.substr(0, bytes_of_chars(rest, kToolPreviewChars));
  std::size_t end = window.size();
  std::size_t line_start = 0;
  for (std::size_t line = 1; line <= kToolPreviewLines; ++line) {
    const std::size_t lf = window.find('\n', line_start);
    if (lf == std::string_view::npos) break;
    if (line == kToolPreviewLines) end = lf;
    line_start = lf + 1;
  }
  while (end > 0 && is_trailing_space(window[end - 1])) --end;
  view.preview = std::string(window.substr(0, end));
  view.full_length = count_chars(text);
  return view;
}

}  // namespace vorda
