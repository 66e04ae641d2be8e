#include "transcripts/text_preview.h"

#include <algorithm>

namespace vorda {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Length of the UTF-8 sequence a lead byte announces; 1 for stray bytes,
// which are then taken as one character each.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

std::uint32_t decode(const unsigned char* s, std::size_t len) {
  switch (len) {
    case 2:
      return ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
    case 3:
      return ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
    case 4:
      return ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) |
             ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
    default:
      return s[0];
  }
}

}  // namespace

bool is_unicode_whitespace(std::uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_blank(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = sequence_length(s[i]);
    if (i + len > text.size()) return false;
    if (!is_unicode_whitespace(decode(s + i, len))) return false;
    i += len;
  }
  return true;
}

bool PreviewBuilder::feed(std::string_view piece) {
  const char* p = piece.data();
  const char* end = p + piece.size();
  while (p < end && !done_) {
    if (carry_len_ > 0) {
      carry_[carry_len_++] = *p++;
      if (carry_len_ == carry_need_) {
        take_code_point(
            decode(reinterpret_cast<unsigned char*>(carry_), carry_len_),
            carry_, carry_len_);
        carry_len_ = 0;
      }
      continue;
    }
    auto lead = static_cast<unsigned char>(*p);
    if (lead < 0x80 && lead != '\n') {
      // A run of ASCII within one line is taken whole: previews are built
      // for every tool result, so per-character work shows in parse time.
      const char* q = p;
      while (q < end && static_cast<unsigned char>(*q) < 0x80 && *q != '\n')
        ++q;
      std::size_t run = static_cast<std::size_t>(q - p);
      if (line_chars_ < max_chars_) {
        prefix_.append(p, std::min(run, max_chars_ - line_chars_));
      }
      if (!line_has_text_) {
        for (const char* r = p; r < q; ++r) {
          if (!is_unicode_whitespace(static_cast<unsigned char>(*r))) {
            line_has_text_ = true;
            break;
          }
        }
      }
      line_chars_ += run;
      last_was_cr_ = q[-1] == '\r';
      p = q;
      check_longer_than_limit();
      continue;
    }
    if (lead == '\n') {
      end_line();
      ++p;
      continue;
    }
    std::size_t len = sequence_length(lead);
    if (p + len > end) {
      carry_need_ = len;
      while (p < end) carry_[carry_len_++] = *p++;
      break;
    }
    take_code_point(decode(reinterpret_cast<const unsigned char*>(p), len), p,
                    len);
    p += len;
  }
  return !done_;
}

void PreviewBuilder::take_code_point(std::uint32_t cp, const char* bytes,
                                     std::size_t len) {
  if (cp == '\n') {
    end_line();
    return;
  }
  ++line_chars_;
  if (line_chars_ <= max_chars_) prefix_.append(bytes, len);
  if (!is_unicode_whitespace(cp)) line_has_text_ = true;
  last_was_cr_ = cp == '\r';
  check_longer_than_limit();
}

void PreviewBuilder::check_longer_than_limit() {
  // Known to be longer than the limit: n+1 characters, unless the last one
  // is a carriage return that a following line feed would remove.
  if (line_has_text_ && (line_chars_ >= max_chars_ + 2 ||
                         (line_chars_ == max_chars_ + 1 && !last_was_cr_))) {
    result_ = std::move(prefix_);
    result_ += kEllipsis;
    done_ = true;
  }
}

void PreviewBuilder::end_line() {
  if (!line_has_text_) {
    reset_line();
    return;
  }
  std::size_t chars = line_chars_ - (last_was_cr_ ? 1 : 0);
  if (last_was_cr_ && line_chars_ <= max_chars_) prefix_.pop_back();
  result_ = std::move(prefix_);
  if (chars > max_chars_) result_ += kEllipsis;
  done_ = true;
}

void PreviewBuilder::reset_line() {
  prefix_.clear();
  line_chars_ = 0;
  line_has_text_ = false;
  last_was_cr_ = false;
}

std::string PreviewBuilder::finish() {
  if (!done_) {
    // A truncated character at the very end still counts as one.
    if (carry_len_ > 0) {
      for (std::size_t i = 0; i < carry_len_; ++i) {
        take_code_point(0xFFFD, carry_ + i, 1);
        if (done_) break;
      }
      carry_len_ = 0;
    }
  }
  if (!done_ && line_has_text_) {
    // The last line has no line feed, so its carriage return stays.
    result_ = std::move(prefix_);
    if (line_chars_ > max_chars_) result_ += kEllipsis;
    done_ = true;
  }
  return std::move(result_);
}

std::string preview_line(std::string_view text, std::size_t max_chars) {
  PreviewBuilder builder(max_chars);
  builder.feed(text);
  return builder.finish();
}

}  // namespace vorda
