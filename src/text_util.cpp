#include "text_util.h"

#include <fmt/format.h>

namespace vorda {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 if invalid.
size_t valid_sequence_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = valid_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = valid_sequence_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // One U+FFFD per maximal invalid prefix (the Unicode standard's
      // recommended substitution), not one per byte.
      size_t k = i + 1;
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
      while (k < bytes.size() && k < i + want &&
             (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) {
        ++k;
      }
      i = k;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A possibly non-UTF-8 OS string as error messages quote it: in double
// quotes, with quotes, backslashes and controls escaped and invalid bytes as
// \xHH.
std::string debug_quoted(std::string_view raw) {
  std::string out = "\"";
  size_t i = 0;
  while (i < raw.size()) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    size_t len = 1;
    if (c >= 0x80) {
      len = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
      if (i + len > raw.size() || !is_valid_utf8(raw.substr(i, len))) {
        out += fmt::format("\\x{:02X}", c);
        ++i;
        continue;
      }
      const auto next = static_cast<unsigned char>(raw[i + 1]);
      if (c == 0xC2 && next <= 0x9F) {
        // U+0080 to U+009F, the second block of control characters.
        out += fmt::format("\\u{{{:x}}}", next);
      } else {
        out += raw.substr(i, len);
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// Copies runs of plain bytes at once; only the characters JSON requires are
// escaped, controls as lowercase \u00xx.
void append_json_escaped(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++run;
      continue;
    }
    out.append(s.data() + i - run, run);
    run = 0;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + s.size() - run, run);
  out += '"';
}

std::string_view trim(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  size_t start = text.find_first_not_of(ws);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(ws);
  return text.substr(start, end - start + 1);
}

}  // namespace vorda
