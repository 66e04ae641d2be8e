// One-line previews built incrementally, so a preview of a multi-megabyte
// text stops reading as soon as the preview is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorda {

// Unicode White_Space, the set a blank check trims.
bool is_unicode_whitespace(std::uint32_t code_point);
// True when the text holds nothing but white space (or nothing).
bool is_blank(std::string_view text);

// The first line that is not blank, cut to `max_chars` characters (Unicode
// scalar values) with "…" appended when it was longer.
std::string preview_line(std::string_view text, std::size_t max_chars);

// Feeds text in pieces of any size (a piece may end inside a multi-byte
// character) and yields what preview_line would return for their
// concatenation.
class PreviewBuilder {
 public:
  explicit PreviewBuilder(std::size_t max_chars) : max_chars_(max_chars) {
    // Previews are short: one allocation for the usual mostly-ASCII line.
    if (max_chars <= 1024) prefix_.reserve(max_chars + 8);
  }

  // Returns false once the preview is known; later pieces are ignored.
  bool feed(std::string_view piece);
  bool done() const { return done_; }
  // The preview; call once, after the last piece.
  std::string finish();

 private:
  void take_code_point(std::uint32_t cp, const char* bytes, std::size_t len);
  void end_line();
  void check_longer_than_limit();
  void reset_line();

  std::size_t max_chars_;
  std::string prefix_;  // up to max_chars_ characters of the current line
  std::size_t line_chars_ = 0;
  bool line_has_text_ = false;
  bool last_was_cr_ = false;
  bool done_ = false;
  std::string result_;
  // A multi-byte character split between two pieces.
  char carry_[4] = {};
  std::size_t carry_len_ = 0;
  std::size_t carry_need_ = 0;
};

}  // namespace vorda
