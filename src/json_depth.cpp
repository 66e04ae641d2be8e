/*
 * Scans JSON text once, counting opening brackets that lie outside string literals and tracking
 * the line and column for the message. It returns at the first bracket that goes past the limit.
 */
#include "json_depth.h"

#include <fmt/format.h>

namespace vorda {

Status check_json_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
      continue;
    }
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) {
          return Error(fmt::format(
              "nesting deeper than {} levels at line {} column {}", max_depth,
              line, i - line_start + 1));
        }
        break;
      case ']':
      case '}':
        // A stray closer never takes the depth below zero, so unbalanced text such as "]]]][[" is
        // left for the parser to refuse.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace vorda
