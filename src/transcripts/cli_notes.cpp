/*
 * Turns the CLI's own tagged notes in a record's text into display text. A slash command record
 * becomes "/name args", and a text that is one local-command stdout or stderr element becomes its
 * body with terminal CSI escapes removed. Both work on trimmed views and give nullopt when the
 * text is not of that shape.
 */
#include "transcripts/cli_notes.h"

#include <re2/re2.h>

#include "text_util.h"

namespace vorda {
namespace {

// An element's tags, written out once.
struct Tag {
  std::string_view open;
  std::string_view close;
};

constexpr Tag kCommandName{"<command-name>", "</command-name>"};
constexpr Tag kCommandArgs{"<command-args>", "</command-args>"};
constexpr Tag kStdout{"<local-command-stdout>", "</local-command-stdout>"};
constexpr Tag kStderr{"<local-command-stderr>", "</local-command-stderr>"};

// The text between the tags of the first such element in `text`.
std::optional<std::string_view> tag_body(std::string_view text, const Tag& tag) {
  // The close tag is searched for only after the open tag, so an earlier close is ignored; either
  // tag missing gives nullopt. For "<command-name>x</command-name>" the body is "x".
  std::size_t start = text.find(tag.open);
  if (start == std::string_view::npos) return std::nullopt;
  start += tag.open.size();
  const std::size_t end = text.find(tag.close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

// `text` (trimmed) is one element and nothing else.
std::optional<std::string_view> whole_element(std::string_view text, const Tag& tag) {
  // The length check keeps the subtraction below from wrapping when a short text would need the
  // open and close tags to overlap.
  if (text.size() < tag.open.size() + tag.close.size() ||
      !text.starts_with(tag.open) || !text.ends_with(tag.close)) {
    return std::nullopt;
  }
  return text.substr(tag.open.size(),
                     text.size() - tag.open.size() - tag.close.size());
}

}  // namespace

std::optional<std::string> slash_command_line(std::string_view text) {
  // A <command-message> head also qualifies, but the text must still hold a non-blank
  // <command-name> somewhere.
  const std::string_view head = trim(text);
  if (!head.starts_with("<command-name>") &&
      !head.starts_with("<command-message>")) {
    return std::nullopt;
  }
  auto name = tag_body(head, kCommandName);
  if (!name || trim(*name).empty()) return std::nullopt;
  std::string line;
  const std::string_view n = trim(*name);
  // Name "clear" with args " all " gives "/clear all"; name "/clear" keeps its one slash.
  if (!n.starts_with('/')) line += '/';
  line += n;
  // Arguments are optional, and missing or blank ones add no trailing space.
  if (auto args = tag_body(head, kCommandArgs)) {
    const std::string_view a = trim(*args);
    if (!a.empty()) {
      line += ' ';
      line += a;
    }
  }
  return line;
}

std::optional<std::string> local_command_output(std::string_view text) {
  const std::string_view t = trim(text);
  auto body = whole_element(t, kStdout);
  // Stdout is tried first; stderr is only used when the text is not one whole stdout element.
  if (!body) body = whole_element(t, kStderr);
  if (!body) return std::nullopt;
  std::string out(*body);
  // CSI sequences (ESC [ parameters, intermediates, final byte).
  static const RE2 kEscape("\\x1b\\[[0-?]*[ -/]*[@-~]");
  // The find spares the regex pass for the common output that holds no ESC byte.
  if (out.find('\x1b') != std::string::npos) RE2::GlobalReplace(&out, kEscape, "");
  return out;
}

}  // namespace vorda
