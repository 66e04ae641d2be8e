#include "transcripts/json_preview.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "transcripts/text_preview.h"

namespace vorda {
namespace {

// Deeper input is refused rather than risking the stack.
constexpr int kMaxDepth = 1024;

enum class Decode { ok, stopped, bad };

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Eight bytes at a time: previews scan a couple of hundred bytes of every
// tool input and result, which adds up over a transcript.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Non-zero when some byte of the word is a quote, a backslash or a control
// character: one that ends a plain run inside a JSON string literal.
std::uint64_t special_bytes(std::uint64_t word) {
  auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) |
         ((word - kOnes * 0x20) & ~word & kHighs);
}

// How many bytes of the word continue a UTF-8 sequence (10xxxxxx).
int continuation_bytes(std::uint64_t word) {
  // One bit per byte, at bit 7; moved to bit 0 and summed into the top byte
  // by the multiplication (a popcount instruction is not in the baseline
  // x86-64 set the build targets).
  const std::uint64_t marks = (word & ~(word << 1) & kHighs) >> 7;
  return static_cast<int>((marks * kOnes) >> 56);
}

// Length of the run at the start of `t` without quotes, backslashes and
// control characters.
std::size_t plain_run_length(std::string_view t) {
  std::size_t i = 0;
  while (i + 8 <= t.size() && special_bytes(load8(t.data() + i)) == 0) i += 8;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++i;
  }
  return i;
}

void skip_ws(std::string_view t, std::size_t& pos) {
  while (pos < t.size() && is_ws(t[pos])) ++pos;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool read_hex4(std::string_view t, std::size_t pos, std::uint32_t& value) {
  if (pos + 4 > t.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = t[pos + i];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return false;
  }
  return true;
}

// Decodes the string literal starting at t[pos] (its opening quote) and hands
// the decoded bytes to `sink` in pieces; `sink` returns false to stop early.
// Raw runs are handed over in bounded windows so that stopping early never
// scans the rest of a long string. On ok, pos is just past the closing quote.
template <class Sink>
Decode decode_string(std::string_view t, std::size_t& pos, Sink&& sink) {
  constexpr std::size_t kWindow = 4096;
  if (pos >= t.size() || t[pos] != '"') return Decode::bad;
  std::size_t i = pos + 1;
  std::string scratch;
  while (true) {
    if (i >= t.size()) return Decode::bad;
    std::size_t window_end = std::min(t.size(), i + kWindow);
    std::size_t j = i + plain_run_length(t.substr(i, window_end - i));
    if (j > i && !sink(t.substr(i, j - i))) return Decode::stopped;
    i = j;
    if (i == window_end) continue;
    char c = t[i];
    if (c == '"') {
      pos = i + 1;
      return Decode::ok;
    }
    if (c != '\\') return Decode::bad;  // raw control character
    if (i + 1 >= t.size()) return Decode::bad;
    char simple = 0;  // the one character a two-byte escape stands for
    switch (t[i + 1]) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': {
        scratch.clear();
        std::uint32_t cp;
        if (!read_hex4(t, i + 2, cp)) return Decode::bad;
        i += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low;
          if (i + 1 >= t.size() || t[i] != '\\' || t[i + 1] != 'u' ||
              !read_hex4(t, i + 2, low) || low < 0xDC00 || low > 0xDFFF) {
            return Decode::bad;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return Decode::bad;
        }
        append_utf8(scratch, cp);
        if (!sink(std::string_view(scratch))) return Decode::stopped;
        continue;
      }
      default:
        return Decode::bad;
    }
    i += 2;
    if (!sink(std::string_view(&simple, 1))) return Decode::stopped;
  }
}

// Moves pos past the string literal at t[pos] without decoding it.
bool skip_string(std::string_view t, std::size_t& pos) {
  std::size_t i = pos + 1;
  while (true) {
    const void* hit = i < t.size() ? std::memchr(t.data() + i, '"', t.size() - i)
                                   : nullptr;
    if (hit == nullptr) return false;
    std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
    std::size_t backslashes = 0;
    while (q - backslashes > pos + 1 && t[q - backslashes - 1] == '\\') {
      ++backslashes;
    }
    if (backslashes % 2 == 0) {
      pos = q + 1;
      return true;
    }
    i = q + 1;
  }
}

bool is_scalar_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '+' || c == '.' || (c >= 'A' && c <= 'Z');
}

// Moves pos past one value (brackets and strings balanced).
bool skip_value(std::string_view t, std::size_t& pos) {
  skip_ws(t, pos);
  if (pos >= t.size()) return false;
  char c = t[pos];
  if (c == '"') return skip_string(t, pos);
  if (c != '{' && c != '[') {
    std::size_t start = pos;
    while (pos < t.size() && is_scalar_char(t[pos])) ++pos;
    return pos > start;
  }
  std::vector<char> stack;
  while (pos < t.size()) {
    c = t[pos];
    if (c == '"') {
      if (!skip_string(t, pos)) return false;
      continue;
    }
    if (c == '{' || c == '[') {
      if (stack.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
      stack.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (stack.empty() || stack.back() != c) return false;
      stack.pop_back();
      if (stack.empty()) {
        ++pos;
        return true;
      }
    }
    ++pos;
  }
  return false;
}

// Compact output with a limit in characters; once full, everything more is
// dropped and the emitters unwind.
class LimitedWriter {
 public:
  explicit LimitedWriter(std::size_t limit_chars) : limit_(limit_chars) {
    // A preview is a couple of hundred characters: one allocation.
    if (limit_chars <= 1024) out_.reserve(limit_chars + 16);
  }
  bool full() const { return full_; }
  const std::string& text() const { return out_; }
  std::size_t chars() const { return chars_; }

  void put(std::string_view s) {
    if (full_) return;
    // Count characters (bytes that do not continue a UTF-8 sequence) up to
    // the limit, then append the whole accepted run at once.
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
        if (chars_ == limit_) {
          full_ = true;
          break;
        }
        ++chars_;
      }
    }
    out_.append(s.data(), i);
  }

  std::string take() { return std::move(out_); }

 private:
  std::size_t limit_;
  std::size_t chars_ = 0;
  bool full_ = false;
  std::string out_;
};

// Escapes as compact JSON writers do: quote, backslash and control
// characters only; everything else is written as is.
void put_escaped(LimitedWriter& w, std::string_view s) {
  // Most text needs no escapes at all.
  const std::size_t plain = plain_run_length(s);
  w.put(s.substr(0, plain));
  std::size_t run = 0;
  for (std::size_t i = plain; i < s.size() && !w.full(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    char ubuf[7];
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default:
        if (c < 0x20) {
          static const char hex[] = "0123456789abcdef";
          ubuf[0] = '\\'; ubuf[1] = 'u'; ubuf[2] = '0'; ubuf[3] = '0';
          ubuf[4] = hex[c >> 4]; ubuf[5] = hex[c & 0xF]; ubuf[6] = 0;
          esc = ubuf;
        }
    }
    if (esc == nullptr) {
      ++run;
      continue;
    }
    w.put(s.substr(i - run, run));
    run = 0;
    w.put(esc);
  }
  if (run > 0 && !w.full()) w.put(s.substr(s.size() - run, run));
}

bool emit_value(std::string_view t, std::size_t& pos, LimitedWriter& w,
                int depth);

bool emit_string(std::string_view t, std::size_t& pos, LimitedWriter& w) {
  w.put("\"");
  Decode d = decode_string(t, pos, [&](std::string_view piece) {
    put_escaped(w, piece);
    return !w.full();
  });
  if (d == Decode::bad) return false;
  w.put("\"");
  return true;
}

bool emit_number(std::string_view t, std::size_t& pos, LimitedWriter& w) {
  std::size_t start = pos;
  while (pos < t.size() && is_scalar_char(t[pos])) ++pos;
  std::string_view token = t.substr(start, pos - start);
  if (token.empty()) return false;
  bool is_integer = token.find_first_of(".eE") == std::string_view::npos;
  if (is_integer) {
    if (token == "-0") {  // read as a float by the usual JSON readers
      w.put("-0.0");
      return true;
    }
    if (token[0] == '-') {
      std::int64_t v;
      auto r = std::from_chars(token.data(), token.data() + token.size(), v);
      if (r.ec == std::errc() && r.ptr == token.data() + token.size()) {
        w.put(fmt::format("{}", v));
        return true;
      }
    } else {
      std::uint64_t v;
      auto r = std::from_chars(token.data(), token.data() + token.size(), v);
      if (r.ec == std::errc() && r.ptr == token.data() + token.size()) {
        w.put(fmt::format("{}", v));
        return true;
      }
    }
  }
  double d;
  auto r = std::from_chars(token.data(), token.data() + token.size(), d);
  if (r.ptr != token.data() + token.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    d = token[0] == '-' ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (!(d - d == 0)) {  // not finite: JSON has no such number
    w.put("null");
    return true;
  }
  // Shortest round-trip form, written the way JSON writers print floats:
  // always with a fraction or an exponent, exponent without '+'.
  std::string s = fmt::format("{}", d);
  auto plus = s.find("e+");
  if (plus != std::string::npos) s.erase(plus + 1, 1);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  w.put(s);
  return true;
}

bool emit_literal(std::string_view t, std::size_t& pos, LimitedWriter& w) {
  for (std::string_view lit : {"true", "false", "null"}) {
    if (t.substr(pos, lit.size()) == lit &&
        (pos + lit.size() == t.size() || !is_scalar_char(t[pos + lit.size()]))) {
      pos += lit.size();
      w.put(lit);
      return true;
    }
  }
  return false;
}

bool emit_array(std::string_view t, std::size_t& pos, LimitedWriter& w,
                int depth) {
  ++pos;  // '['
  w.put("[");
  skip_ws(t, pos);
  if (pos < t.size() && t[pos] == ']') {
    ++pos;
    w.put("]");
    return true;
  }
  bool first = true;
  while (true) {
    if (!first) w.put(",");
    first = false;
    if (!emit_value(t, pos, w, depth + 1)) return false;
    if (w.full()) return true;
    skip_ws(t, pos);
    if (pos >= t.size()) return false;
    if (t[pos] == ',') {
      ++pos;
      continue;
    }
    if (t[pos] == ']') {
      ++pos;
      w.put("]");
      return true;
    }
    return false;
  }
}

struct Member {
  std::string key;
  std::size_t value_begin;
};

bool emit_object(std::string_view t, std::size_t& pos, LimitedWriter& w,
                 int depth) {
  ++pos;  // '{'
  // Keys are written sorted, so every key must be known before the first
  // value is written; values are only skipped here, and emitted afterwards
  // from their recorded positions.
  boost::container::small_vector<Member, 4> members;
  skip_ws(t, pos);
  if (pos < t.size() && t[pos] == '}') {
    ++pos;
  } else {
    while (true) {
      skip_ws(t, pos);
      Member m;
      if (decode_string(t, pos, [&](std::string_view piece) {
            m.key.append(piece);
            return true;
          }) != Decode::ok) {
        return false;
      }
      skip_ws(t, pos);
      if (pos >= t.size() || t[pos] != ':') return false;
      ++pos;
      skip_ws(t, pos);
      m.value_begin = pos;
      if (!skip_value(t, pos)) return false;
      members.push_back(std::move(m));
      skip_ws(t, pos);
      if (pos >= t.size()) return false;
      if (t[pos] == ',') {
        ++pos;
        continue;
      }
      if (t[pos] == '}') {
        ++pos;
        break;
      }
      return false;
    }
  }
  // Equal keys stay in text order (their positions differ), so the last of
  // them is the one written.
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) {
              return a.key != b.key ? a.key < b.key
                                    : a.value_begin < b.value_begin;
            });
  w.put("{");
  bool first = true;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A repeated key keeps its last value, as JSON maps do.
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (!first) w.put(",");
    first = false;
    w.put("\"");
    put_escaped(w, members[i].key);
    w.put("\":");
    std::size_t vpos = members[i].value_begin;
    if (!emit_value(t, vpos, w, depth + 1)) return false;
    if (w.full()) return true;
  }
  w.put("}");
  return true;
}

bool emit_value(std::string_view t, std::size_t& pos, LimitedWriter& w,
                int depth) {
  if (depth > kMaxDepth) return false;
  skip_ws(t, pos);
  if (pos >= t.size()) return false;
  switch (t[pos]) {
    case '{': return emit_object(t, pos, w, depth);
    case '[': return emit_array(t, pos, w, depth);
    case '"': return emit_string(t, pos, w);
    case 't': case 'f': case 'n': return emit_literal(t, pos, w);
    default: return emit_number(t, pos, w);
  }
}

// Cuts the writer's text (at most max_chars + 1 characters) to a preview.
std::string cut_preview(std::string text, std::size_t chars,
                        std::size_t max_chars) {
  if (chars <= max_chars) return text;
  std::size_t seen = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == max_chars) break;
      ++seen;
    }
  }
  text.resize(i);
  text += "\xE2\x80\xA6";
  return text;
}

}  // namespace

std::optional<std::string> compact_json_preview(std::string_view raw,
                                                std::size_t max_chars) {
  // Compact JSON has no raw line breaks and starts with a visible
  // character, so its first non-blank line is all of it.
  LimitedWriter w(max_chars + 1);
  std::size_t pos = 0;
  if (!emit_value(raw, pos, w, 0)) return std::nullopt;
  if (!w.full()) {
    skip_ws(raw, pos);
    if (pos != raw.size()) return std::nullopt;
  }
  const std::size_t chars = w.chars();
  return cut_preview(w.take(), chars, max_chars);
}

namespace {

// The usual tool result starts with a long run of plain characters: its
// preview is then the first max_chars characters of the literal as written,
// and the ellipsis. Nothing else is decided here (nullopt): escapes, a line
// break or the end of the string within reach, or no visible ASCII
// character to show the line is not blank, go the general way. The text
// was checked as UTF-8 by the JSON parser.
std::optional<std::string> plain_run_preview(std::string_view raw,
                                             std::size_t start,
                                             std::size_t max_chars) {
  std::size_t chars = 0;
  bool visible = false;
  std::size_t i = start;
  // Whole words while they hold no special byte and do not reach the limit;
  // the byte loop below decides the rest exactly.
  while (i + 8 <= raw.size()) {
    const std::uint64_t word = load8(raw.data() + i);
    if (special_bytes(word) != 0) break;
    const std::size_t n = 8 - static_cast<std::size_t>(continuation_bytes(word));
    if (chars + n > max_chars) break;
    if (!visible) {
      for (int b = 0; b < 8; ++b) {
        const auto c = static_cast<unsigned char>(raw[i + b]);
        if (c > 0x20 && c < 0x7F) visible = true;
      }
    }
    chars += n;
    i += 8;
  }
  for (; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '"' || c == '\\' || c < 0x20) return std::nullopt;
    if (c > 0x20 && c < 0x7F) visible = true;
    if ((c & 0xC0) == 0x80) continue;
    if (chars == max_chars) {
      // Byte i starts character max_chars + 1: the line is longer.
      if (!visible) return std::nullopt;
      std::string preview;
      // The size previews usually have, so freed ones are reused alike.
      preview.reserve(std::max(max_chars + 8, i - start + 3));
      preview.append(raw.data() + start, i - start);
      preview += "\xE2\x80\xA6";
      return preview;
    }
    ++chars;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> json_string_preview(std::string_view raw,
                                               std::size_t max_chars) {
  std::size_t pos = 0;
  skip_ws(raw, pos);
  if (pos < raw.size() && raw[pos] == '"') {
    if (auto quick = plain_run_preview(raw, pos + 1, max_chars)) return quick;
  }
  PreviewBuilder builder(max_chars);
  Decode d = decode_string(raw, pos, [&](std::string_view piece) {
    return builder.feed(piece);
  });
  if (d == Decode::bad) return std::nullopt;
  return builder.finish();
}

std::optional<std::string> compact_sorted_json(std::string_view raw) {
  LimitedWriter w(std::numeric_limits<std::size_t>::max());
  std::size_t pos = 0;
  if (!emit_value(raw, pos, w, 0)) return std::nullopt;
  skip_ws(raw, pos);
  if (pos != raw.size()) return std::nullopt;
  return w.take();
}

}  // namespace vorda
