/*
 * Writes prefixed status lines and lays out error reports. Only the prefix is coloured, and only
 * when colour_enabled holds for the target stream. Each line is written in one fwrite and flushed,
 * and the stderr printers flush stdout first so earlier output appears before the message.
 */
#include "console.h"

#include <unistd.h>

#include <cstdlib>

#include <fmt/color.h>
#include <fmt/format.h>

namespace vorda {
namespace {

void print_status(std::FILE* stream, std::string_view prefix,
                  fmt::terminal_color colour, std::string_view text) {
  std::string line;
  if (colour_enabled(stream)) {
    line = fmt::format(fmt::emphasis::bold | fmt::fg(colour), "{}", prefix);
  } else {
    line = std::string(prefix);
  }
  line += ' ';
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Appends `text` with every line after the first indented by `indent`.
void append_indented(std::string& out, std::string_view text,
                     std::string_view indent) {
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : nl - start);
    // Every line gets a newline, so a trailing newline in `text` produces one extra indented empty
    // line.
    if (!first) out += indent;
    out += line;
    out += '\n';
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

bool colour_enabled(std::FILE* stream) {
  const char* no_colour = std::getenv("NO_COLOR");
  // NO_COLOR set to an empty string counts as unset.
  if (no_colour != nullptr && no_colour[0] != '\0') return false;
  return isatty(fileno(stream)) == 1;
}

void print_ok(std::string_view text) {
  print_status(stdout, "OK:", fmt::terminal_color::green, text);
}

void print_error(std::string_view text) {
  std::fflush(stdout);
  print_status(stderr, "ERROR:", fmt::terminal_color::red, text);
}

void print_hint(std::string_view text) {
  std::fflush(stdout);
  print_status(stderr, "Hint:", fmt::terminal_color::yellow, text);
}

std::string format_error_report(const Error& error) {
  std::string out = "Error: " + error.message + "\n";
  if (error.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (error.causes.size() == 1) {
    out += "    ";
    append_indented(out, error.causes.front(), "    ");
    return out;
  }
  for (size_t i = 0; i < error.causes.size(); ++i) {
    // "{:>5}: " is seven characters ("    0: "), which is why continuation lines use a seven-space
    // indent to line up under the cause text.
    out += fmt::format("{:>5}: ", i);
    append_indented(out, error.causes[i], "       ");
  }
  return out;
}

}  // namespace vorda
