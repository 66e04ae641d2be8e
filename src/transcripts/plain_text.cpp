/*
 * Strips Markdown down to plain text line by line, and squeezes text onto one length-capped line.
 * markdown_to_plain tracks an open code fence and copies fenced lines as they are; every other
 * line loses its block marks and then goes through inline_plain, which drops inline marks and
 * recurses into link text through link. one_line collapses white space, then cuts by counting
 * UTF-8 lead bytes.
 */
#include "transcripts/plain_text.h"

#include <vector>

namespace vorda {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Only spaces and tabs, unlike trim_right, which takes all six characters is_space accepts.
std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The index of the bracket that closes the one at `open`, or npos.
std::size_t closing(std::string_view s, std::size_t open, char open_c, char close_c) {
  // A backslash skips the next character, so escaped brackets never count. For "[a [b] c](u)" from
  // 0, depth reaches 2 at 3 and falls back to 0 at 8, giving 8.
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == open_c) ++depth;
    if (s[i] == close_c && --depth == 0) return i;
  }
  return std::string_view::npos;
}

void inline_plain(std::string_view s, std::string& out);

// A link or image at `at` (its '['): its text goes out and the index after
// it is returned; npos when it is no link.
std::size_t link(std::string_view s, std::size_t at, std::string& out) {
  const std::size_t text_end = closing(s, at, '[', ']');
  if (text_end == std::string_view::npos || text_end + 1 >= s.size()) {
    return std::string_view::npos;
  }
  // Only '(' (inline) or '[' (reference) may follow the text; otherwise the caller keeps the '['
  // as text. Only the text survives, itself stripped, so "[**a**](u)" gives "a".
  const char next = s[text_end + 1];
  std::size_t end = std::string_view::npos;
  if (next == '(') end = closing(s, text_end + 1, '(', ')');
  if (next == '[') end = closing(s, text_end + 1, '[', ']');
  if (end == std::string_view::npos) return end;
  inline_plain(s.substr(at + 1, text_end - at - 1), out);
  return end + 1;
}

void inline_plain(std::string_view s, std::string& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
      out += s[i + 1];
      i += 2;
      continue;
    }
    if (c == '`') {
      // The span closes only at a later run of exactly the opening length, so "`` a`b ``" gives
      // "a`b"; with no such run the backticks are kept as text.
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == '`') ++run;
      // The closing run of the same length.
      std::size_t j = i + run;
      std::size_t close = std::string_view::npos;
      while (j < s.size()) {
        if (s[j] != '`') {
          ++j;
          continue;
        }
        std::size_t k = j;
        while (k < s.size() && s[k] == '`') ++k;
        if (k - j == run) {
          close = j;
          break;
        }
        j = k;
      }
      if (close == std::string_view::npos) {
        out.append(run, '`');
        i += run;
        continue;
      }
      std::string_view code = s.substr(i + run, close - i - run);
      if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ') {
        code = code.substr(1, code.size() - 2);
      }
      out += code;
      i = close + run;
      continue;
    }
    // For an image the '!' is skipped and the alt text kept; when no link follows, only this one
    // character is emitted and the '[' is tried again on the next pass.
    if (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) {
      const std::size_t at = c == '!' ? i + 1 : i;
      const std::size_t after = link(s, at, out);
      if (after != std::string_view::npos) {
        i = after;
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '<') {
      // An autolink: <https://…> or <mailto:…>.
      const std::size_t close = s.find('>', i);
      if (close != std::string_view::npos) {
        std::string_view inner = s.substr(i + 1, close - i - 1);
        if ((inner.starts_with("http://") || inner.starts_with("https://") ||
             inner.starts_with("mailto:")) &&
            inner.find_first_of(" \t<") == std::string_view::npos) {
          out += inner;
          i = close + 1;
          continue;
        }
      }
    }
    if (c == '*' || c == '_' || c == '~') {
      // Each run is judged alone, with no search for a partner, and dropped when a non-blank
      // touches either side: "**b**" loses both runs, while "2 * 3", "snake_case", "~a~" and any
      // run of four or more stay as written.
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == c) ++run;
      const char prev = i > 0 ? s[i - 1] : ' ';
      const char next = i + run < s.size() ? s[i + run] : ' ';
      bool mark = !is_space(next) || !is_space(prev);
      if (c == '_' && is_alnum(prev) && is_alnum(next)) mark = false;
      if (c == '~' && run != 2) mark = false;
      if (run > 3) mark = false;
      if (!mark) out.append(run, c);
      i += run;
      continue;
    }
    out += c;
    ++i;
  }
}

// Ignores spaces and tabs and counts the rest; a blank line passes with count 0.
bool only_of(std::string_view s, std::string_view chars, std::size_t& count) {
  count = 0;
  for (char c : s) {
    if (c == ' ' || c == '\t') continue;
    if (chars.find(c) == std::string_view::npos) return false;
    ++count;
  }
  return true;
}

// Three or more of one mark, blanks allowed between them: "- - -", "***" and "===" qualify, "-*-"
// does not.
bool thematic_break(std::string_view t) {
  for (char mark : {'-', '*', '_', '='}) {
    std::size_t n = 0;
    if (only_of(t, std::string_view(&mark, 1), n) && n >= 3) return true;
  }
  return false;
}

bool table_rule(std::string_view t) {
  std::size_t n = 0;
  return t.find('-') != std::string_view::npos && t.find('|') != std::string_view::npos &&
         only_of(t, "|-:", n);
}

// The line without its list marker and task box.
std::string_view without_list_marker(std::string_view t) {
  if (t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+') && (t[1] == ' ' || t[1] == '\t')) {
    t = trim_left(t.substr(2));
  } else {
    std::size_t digits = 0;
    while (digits < t.size() && digits < 9 && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (digits > 0 && digits + 1 < t.size() && (t[digits] == '.' || t[digits] == ')') &&
        (t[digits + 1] == ' ' || t[digits + 1] == '\t')) {
      t = trim_left(t.substr(digits + 2));
    } else {
      return t;
    }
  }
  if (t.size() >= 4 && t[0] == '[' && (t[1] == ' ' || t[1] == 'x' || t[1] == 'X') &&
      t[2] == ']' && t[3] == ' ') {
    t = trim_left(t.substr(4));
  }
  return t;
}

std::string_view without_heading(std::string_view t) {
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return t;
  if (hashes < t.size() && t[hashes] != ' ' && t[hashes] != '\t') return t;
  t = trim_right(trim_left(t.substr(hashes)));
  // A closing run of #s after a space.
  std::size_t end = t.size();
  while (end > 0 && t[end - 1] == '#') --end;
  // A closing run goes only after a space or as the whole rest: "Title ##" gives "Title", "C#"
  // stays.
  if (end < t.size() && (end == 0 || t[end - 1] == ' ')) t = trim_right(t.substr(0, end));
  return t;
}

}  // namespace

std::string markdown_to_plain(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  char fence = 0;
  std::size_t fence_len = 0;
  bool first = true;
  // Line feeds go between lines, never after the last one.
  auto emit_line = [&](std::string_view text, bool plain) {
    if (!first) out += '\n';
    first = false;
    if (plain) {
      out += text;
    } else {
      inline_plain(text, out);
    }
  };
  std::size_t pos = 0;
  // The <= makes the text after the last line feed a line too, so "a\n" comes back as "a\n".
  while (pos <= markdown.size()) {
    std::size_t nl = markdown.find('\n', pos);
    if (nl == std::string_view::npos) nl = markdown.size();
    std::string_view line = markdown.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trim_left(line);
    std::size_t run = 0;
    while (run < t.size() && (t[run] == '`' || t[run] == '~') && t[run] == t[0]) ++run;
    if (fence != 0) {
      // Closing needs the opening character, a run at least as long and nothing after it but
      // blanks; an unclosed fence keeps every later line as code, indentation included.
      if (run >= fence_len && t[0] == fence && trim_right(t.substr(run)).empty()) {
        fence = 0;
        continue;
      }
      emit_line(line, true);
      continue;
    }
    // The opening line and any info string after it yield no output.
    if (run >= 3) {
      fence = t[0];
      fence_len = run;
      continue;
    }
    // Breaks and table rules vanish without leaving an empty line.
    if (thematic_break(t) || table_rule(t)) continue;
    while (!t.empty() && t[0] == '>') t = trim_left(t.substr(1));
    t = without_heading(t);
    t = without_list_marker(t);
    emit_line(t, false);
  }
  return out;
}

std::string one_line(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (is_space(c)) {
      // A space is written only before later text, so white space at either end vanishes.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  // Character boundaries: every byte that is not a continuation byte.
  std::size_t chars = 0;
  std::size_t keep = 0;  // bytes of the first max_chars - 1 characters
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    if (chars + 1 == max_chars) keep = i;
    ++chars;
  }
  // For "abcdef" and max_chars 4, keep is 3, giving "abc…"; with max_chars 1 only "…" remains.
  if (chars <= max_chars) return out;
  if (max_chars == 0) return {};
  out.resize(keep);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += "\xE2\x80\xA6";  // U+2026
  return out;
}

}  // namespace vorda
