/*
 * Two readers of captured pane text. styled_screen_html walks the bytes, feeding SGR parameters
 * into HtmlScreen's public style_ and printable bytes into its text(), and skips other escape
 * sequences. HtmlScreen wraps style runs in inline-CSS spans that never cross a line and drops
 * trailing lines with no visible text. screen_choices strips box borders from each line and looks
 * for the lowest numbered list with a cursor mark that only hints follow, falling back to a (y/n)
 * prompt near the bottom.
 */
#include "tmux/pane_screen.h"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace vorda {

namespace {

// The terminal box's own colours; reverse video needs them by value.
constexpr std::string_view kDefaultForeground = "#e6e6e6";
constexpr std::string_view kDefaultBackground = "#16181d";

constexpr std::array<std::string_view, 16> kPalette = {
    "#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc",
    "#11a8cd", "#e5e5e5", "#666666", "#f14c4c", "#23d18b", "#f5f543",
    "#3b8eea", "#d670d6", "#29b8db", "#ffffff"};

std::string rgb(int r, int g, int b) {
  // Masking keeps each channel to two hex digits: a 24-bit value of 300 becomes 300 & 0xff = 44,
  // written 2c.
  return fmt::format("#{:02x}{:02x}{:02x}", r & 0xff, g & 0xff, b & 0xff);
}

// xterm's 256 colours: the 16 above, a 6x6x6 cube, then 24 greys.
std::string indexed_colour(int index) {
  if (index < 16) return std::string(kPalette[static_cast<std::size_t>(index)]);
  if (index < 232) {
    static constexpr std::array<int, 6> kLevels = {0, 95, 135, 175, 215, 255};
    // The cube index i counts in base 6 as red, green, blue: index 196 gives i = 180, digits 5, 0,
    // 0, hence #ff0000.
    int i = index - 16;
    return rgb(kLevels[static_cast<std::size_t>(i / 36)],
               kLevels[static_cast<std::size_t>(i / 6 % 6)],
               kLevels[static_cast<std::size_t>(i % 6)]);
  }
  // Greys step by 10 from 8: index 232 is #080808 and 255 is #eeeeee.
  int grey = 8 + 10 * (index - 232);
  return rgb(grey, grey, grey);
}

// The optional colours hold CSS colour strings, and empty means the terminal's default. Equality
// decides when HtmlScreen must start a new span.
struct Style {
  std::optional<std::string> fg;
  std::optional<std::string> bg;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool reverse = false;

  bool plain() const {
    return !fg && !bg && !bold && !italic && !underline && !reverse;
  }
  friend bool operator==(const Style&, const Style&) = default;

  std::string css() const {
    std::string out;
    std::optional<std::string> colour = fg;
    std::optional<std::string> background = bg;
    // With reverse set and no colours, the text gets the default background as its colour and the
    // default foreground behind it.
    if (reverse) {
      colour = bg.value_or(std::string(kDefaultBackground));
      background = fg.value_or(std::string(kDefaultForeground));
    }
    if (colour) out += fmt::format("color:{};", *colour);
    if (background) out += fmt::format("background-color:{};", *background);
    if (bold) out += "font-weight:bold;";
    if (italic) out += "font-style:italic;";
    if (underline) out += "text-decoration:underline;";
    return out;
  }
};

// Parameters of one SGR sequence; empty ones count as 0.
std::vector<int> sgr_params(std::string_view text) {
  // Both ';' and ':' separate parameters, so colon-form colours parse like semicolon ones; other
  // bytes are ignored.
  std::vector<int> params;
  int value = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // The value stops growing at 100000 so a long digit run cannot overflow int; such values
      // match no code and are ignored.
      if (value < 100000) value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';' || c == ':') {
      params.push_back(value);
      value = 0;
      any = false;
    }
  }
  // An empty text gives [0], so a bare ESC[m resets. "1;" gives [1, 0] from the trailing empty
  // field, and "1" gives [1].
  if (any || params.empty() || text.ends_with(';')) params.push_back(value);
  return params;
}

// An extended colour (38/48 ;5;n or ;2;r;g;b) starting at params[i];
// advances i past what it used.
std::optional<std::string> extended_colour(const std::vector<int>& params,
                                           std::size_t& i) {
  // Traced: [38, 5, 196] at i = 0 reads 196 and leaves i at 2, and [38, 2, r, g, b] leaves i at 4.
  // An unknown selector or too few parameters leaves i as it was, so the rest are read as ordinary
  // codes.
  if (i + 1 >= params.size()) return std::nullopt;
  if (params[i + 1] == 5 && i + 2 < params.size()) {
    int index = params[i + 2];
    i += 2;
    if (index < 0 || index > 255) return std::nullopt;
    return indexed_colour(index);
  }
  if (params[i + 1] == 2 && i + 4 < params.size()) {
    std::string colour = rgb(params[i + 2], params[i + 3], params[i + 4]);
    i += 4;
    return colour;
  }
  return std::nullopt;
}

void apply_sgr(Style& style, const std::vector<int>& params) {
  // Codes apply left to right, so in "1;0;3" the 0 clears the bold and only italic remains.
  for (std::size_t i = 0; i < params.size(); ++i) {
    int p = params[i];
    if (p == 0) {
      style = Style{};
    } else if (p == 1) {
      style.bold = true;
    } else if (p == 3) {
      style.italic = true;
    } else if (p == 4) {
      style.underline = true;
    } else if (p == 7) {
      style.reverse = true;
    } else if (p == 22) {
      style.bold = false;
    } else if (p == 23) {
      style.italic = false;
    } else if (p == 24) {
      style.underline = false;
    } else if (p == 27) {
      style.reverse = false;
    } else if (p >= 30 && p <= 37) {
      style.fg = indexed_colour(p - 30);
    } else if (p == 38) {
      if (auto colour = extended_colour(params, i)) style.fg = colour;
    } else if (p == 39) {
      style.fg.reset();
    } else if (p >= 40 && p <= 47) {
      style.bg = indexed_colour(p - 40);
    } else if (p == 48) {
      if (auto colour = extended_colour(params, i)) style.bg = colour;
    } else if (p == 49) {
      style.bg.reset();
    } else if (p >= 90 && p <= 97) {
      style.fg = indexed_colour(p - 90 + 8);
    } else if (p >= 100 && p <= 107) {
      style.bg = indexed_colour(p - 100 + 8);
    }
  }
}

// Bytes of 0x80 and above pass through unchanged, so UTF-8 text survives byte by byte.
void append_escaped(std::string& out, char c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out += c;
  }
}

// Builds the HTML one screen line at a time; a span never crosses a line.
class HtmlScreen {
 public:
  void text(char c) {
    // A span opens only at the first character after a style change. A run in one style therefore
    // shares one span, and escape sequences that change nothing split nothing.
    if (style_ != open_) {
      close();
      if (!style_.plain()) {
        line_ += "<span style=\"";
        line_ += style_.css();
        line_ += "\">";
      }
      open_ = style_;
    }
    append_escaped(line_, c);
    // Spaces and tabs do not count as visible, so a trailing line of coloured blanks is still
    // dropped.
    if (c != ' ' && c != '\t') visible_ = true;
  }

  void end_line() {
    close();
    lines_.push_back(std::move(line_));
    line_.clear();
    if (visible_) shown_ = lines_.size();
    visible_ = false;
  }

  std::string finish() {
    // Flushes a last line that had no newline. Lines past shown_ go and blank lines before it
    // stay, so "a\n\nb\n\n" gives "a\n\nb".
    if (!line_.empty() || visible_) end_line();
    std::string out;
    for (std::size_t i = 0; i < shown_; ++i) {
      out += lines_[i];
      if (i + 1 < shown_) out += '\n';
    }
    return out;
  }

  Style style_;

 private:
  void close() {
    if (!open_.plain()) line_ += "</span>";
    open_ = Style{};
  }

  Style open_;
  std::string line_;
  bool visible_ = false;
  std::vector<std::string> lines_;
  std::size_t shown_ = 0;  // lines up to the last one with visible text
};

}  // namespace

std::string styled_screen_html(std::string_view captured) {
  HtmlScreen screen;
  std::size_t i = 0;
  while (i < captured.size()) {
    char c = captured[i];
    if (c == '\x1b') {
      if (i + 1 < captured.size() && captured[i + 1] == '[') {
        // CSI: parameters and intermediates up to a final byte @..~.
        std::size_t end = i + 2;
        while (end < captured.size() &&
               !(captured[end] >= '@' && captured[end] <= '~')) {
          ++end;
        }
        // Only SGR sequences change the style; cursor moves, erases and other CSI finals are
        // dropped.
        if (end < captured.size() && captured[end] == 'm') {
          apply_sgr(screen.style_,
                    sgr_params(captured.substr(i + 2, end - i - 2)));
        }
        // An unterminated sequence leaves end at the text's size, so i passes it and the rest of
        // the capture is dropped.
        i = end + 1;
      } else if (i + 1 < captured.size() && captured[i + 1] == ']') {
        // OSC (a hyperlink, a title): up to BEL or ESC '\'.
        std::size_t end = i + 2;
        while (end < captured.size() && captured[end] != '\a' &&
               !(captured[end] == '\x1b' && end + 1 < captured.size() &&
                 captured[end + 1] == '\\')) {
          ++end;
        }
        // Steps past both bytes of the ESC-backslash terminator, or past the single BEL.
        i = end < captured.size() && captured[end] == '\x1b' ? end + 2
                                                              : end + 1;
      } else {
        // ESC, intermediates (a charset choice "ESC ( B"), a final byte.
        std::size_t end = i + 1;
        while (end < captured.size() && captured[end] >= ' ' &&
               captured[end] <= '/') {
          ++end;
        }
        i = end + 1;
      }
      continue;
    }
    if (c == '\n') {
      screen.end_line();
    } else if (c == '\t' || static_cast<unsigned char>(c) >= 0x20) {
      // Carriage returns and other control bytes below 0x20 are dropped, as is DEL; tabs are kept.
      if (c != '\x7f') screen.text(c);
    }
    ++i;
  }
  return screen.finish();
}

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  // Strips one trailing carriage return per line. A final newline adds no empty line, so "a\n"
  // gives one line and an empty text none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view skip_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' ||
                        s.starts_with("\u00a0"))) {
    // The no-break space is two bytes in UTF-8, hence the two-byte step; trim_end does not strip
    // it.
    s.remove_prefix(s.front() == ' ' || s.front() == '\t' ? 1 : 2);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// A line inside a dialog's box without the box's side borders, which
// the assistant draws around some of its dialogs.
std::string_view unboxed(std::string_view line) {
  constexpr std::string_view kBorder = "\u2502";
  // The left border is taken only after leading spaces, and the text after it keeps its own
  // indent, which screen_choices reads as a description: "│   desc   │" gives "   desc".
  std::string_view rest = trim_end(line);
  std::string_view lead = skip_spaces(rest);
  if (lead.starts_with(kBorder)) rest = lead.substr(kBorder.size());
  if (rest.ends_with(kBorder)) rest.remove_suffix(kBorder.size());
  return trim_end(rest);
}

struct Option {
  int number = 0;
  bool marked = false;
  std::string_view label;
};

// "❯ 1. Yes", "  2) No", "> 3. Other": a number of one or two digits after
// an optional cursor mark.
std::optional<Option> option_line(std::string_view line) {
  Option option;
  std::string_view rest = skip_spaces(line);
  for (std::string_view mark : {"\u276f", "\u203a", ">"}) {
    if (rest.starts_with(mark)) {
      option.marked = true;
      rest = skip_spaces(rest.substr(mark.size()));
      break;
    }
  }
  // Up to three digits are read, so a three-digit number is rejected rather than taken as its
  // first two.
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' &&
         rest[digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || digits > 2 || digits >= rest.size()) return std::nullopt;
  if (rest[digits] != '.' && rest[digits] != ')') return std::nullopt;
  for (std::size_t k = 0; k < digits; ++k) {
    option.number = option.number * 10 + (rest[k] - '0');
  }
  // The separator must be followed by a space or tab and a non-empty label, so "10.5" and "1.x"
  // are not options.
  std::string_view after = rest.substr(digits + 1);
  if (after.empty() || (after.front() != ' ' && after.front() != '\t')) {
    return std::nullopt;
  }
  option.label = trim_end(skip_spaces(after));
  if (option.label.empty()) return std::nullopt;
  return option;
}

bool lower_contains(std::string_view text, std::string_view needle) {
  // Only the text is folded to lowercase, so needles must be given in lowercase.
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == needle[k];
    }
    if (same) return true;
  }
  return false;
}

constexpr std::size_t kYesNoLookBack = 4;
// Lines of text a dialog may show below its options (key hints).
constexpr std::size_t kDialogHintLines = 4;

}  // namespace

std::vector<ScreenChoice> screen_choices(std::string_view screen) {
  const std::vector<std::string_view> lines = split_lines(screen);
  std::vector<Option> best;
  std::size_t best_end = 0;  // the line after the best list's last option
  std::vector<Option> block;
  std::size_t block_end = 0;
  // A block counts only with two or more options and at least one cursor mark. A later qualifying
  // block replaces an earlier one, so the lowest list wins.
  auto finish_block = [&] {
    bool marked = false;
    for (const Option& o : block) marked = marked || o.marked;
    if (block.size() >= 2 && marked) {
      best = block;
      best_end = block_end;
    }
    block.clear();
  };
  for (std::size_t at = 0; at < lines.size(); ++at) {
    std::string_view line = unboxed(lines[at]);
    std::optional<Option> option = option_line(line);
    // Any option numbered 1 closes the current block and opens a new one.
    if (option && option->number == 1) {
      finish_block();
      block.push_back(*option);
      block_end = at + 1;
    } else if (option && !block.empty() &&
               option->number == block.back().number + 1) {
      block.push_back(*option);
      block_end = at + 1;
    } else if (!block.empty() && !option &&
               (trim_end(line).empty() || line.starts_with(' ') ||
                line.starts_with('\t'))) {
      // A blank line or an option's indented description.
    } else {
      finish_block();
    }
  }
  finish_block();
  // A dialog is the last thing on the screen but for its hints; a prompt
  // line or a stretch of text after the list means it was answered.
  std::size_t trailing = 0;
  for (std::size_t at = best_end; at < lines.size() && !best.empty(); ++at) {
    std::string_view line = skip_spaces(unboxed(lines[at]));
    if (line.empty() || line.starts_with("\u2500")) continue;
    // Blank lines and lines starting with U+2500 are passed over. A > prompt clears the list at
    // once, and so does a fifth other line, which exceeds the hint allowance.
    if (line == ">" || line.starts_with("> ") || ++trailing > kDialogHintLines) {
      best.clear();
    }
  }

  std::vector<ScreenChoice> choices;
  for (const Option& o : best) {
    // Each choice's keys are the option number as text, such as "2" for the second option.
    choices.push_back(ScreenChoice{std::string(o.label),
                                   {std::to_string(o.number)}, o.marked});
  }
  if (!choices.empty()) return choices;

  std::size_t looked = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && looked < kYesNoLookBack;
       ++it) {
    if (trim_end(*it).empty()) continue;
    ++looked;
    // The text is folded, so "(Y/n)" and "[y/N]" match too; both answers send the letter and then
    // Enter.
    if (lower_contains(*it, "(y/n)") || lower_contains(*it, "[y/n]")) {
      return {ScreenChoice{"Yes", {"y", "Enter"}, false},
              ScreenChoice{"No", {"n", "Enter"}, false}};
    }
  }
  return choices;
}

}  // namespace vorda
