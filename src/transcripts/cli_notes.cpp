#include "transcripts/cli_notes.h"

#include <re2/re2.h>

#include "text_util.h"

namespace vorda {
namespace {

// The text between <tag> and </tag>, the first such pair in `text`.
std::optional<std::string_view> tag_body(std::string_view text,
                                         std::string_view tag) {
  std::string open = "<";
  open += tag;
  open += '>';
  std::string close = "</";
  close += tag;
  close += '>';
  std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  std::size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

// `text` is <tag>…</tag> and nothing else (white space around it aside).
std::optional<std::string_view> whole_element(std::string_view text,
                                              std::string_view tag) {
  text = trim(text);
  std::string open = "<";
  open += tag;
  open += '>';
  std::string close = "</";
  close += tag;
  close += '>';
  if (!text.starts_with(open) || !text.ends_with(close) ||
      text.size() < open.size() + close.size()) {
    return std::nullopt;
  }
  return text.substr(open.size(), text.size() - open.size() - close.size());
}

}  // namespace

std::optional<std::string> slash_command_line(std::string_view text) {
  std::string_view head = trim(text);
  if (!head.starts_with("<command-name>") &&
      !head.starts_with("<command-message>")) {
    return std::nullopt;
  }
  auto name = tag_body(text, "command-name");
  if (!name || trim(*name).empty()) return std::nullopt;
  std::string line;
  std::string_view n = trim(*name);
  if (!n.starts_with('/')) line += '/';
  line += n;
  if (auto args = tag_body(text, "command-args")) {
    std::string_view a = trim(*args);
    if (!a.empty()) {
      line += ' ';
      line += a;
    }
  }
  return line;
}

std::optional<std::string> local_command_output(std::string_view text) {
  auto body = whole_element(text, "local-command-stdout");
  if (!body) body = whole_element(text, "local-command-stderr");
  if (!body) return std::nullopt;
  std::string out(*body);
  // CSI sequences (ESC [ parameters, intermediates, final byte).
  static const RE2 kEscape("\\x1b\\[[0-?]*[ -/]*[@-~]");
  RE2::GlobalReplace(&out, kEscape, "");
  return out;
}

std::optional<std::string_view> interruption_note(std::string_view text) {
  std::string_view t = trim(text);
  if (t == "[Request interrupted by user]" ||
      t == "[Request interrupted by user for tool use]") {
    return t;
  }
  return std::nullopt;
}

}  // namespace vorda
