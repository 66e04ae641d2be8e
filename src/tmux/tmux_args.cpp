/*
 * Checks and shapes the text that goes into tmux arguments: session names, exact-match targets,
 * '#' escaping for format-expanded options, whether text can be typed, and its split into
 * send-keys chunks. One byte scan for control characters, untypeable_length, serves the name
 * check, the typing check and the replacement. Each of them makes sure its input is valid UTF-8
 * first, as that scan needs.
 */
#include "tmux/tmux_args.h"

#include <algorithm>

#include <fmt/format.h>

#include "text_util.h"

namespace vorda {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length in bytes of the control character at text[i] that cannot be typed
// (1 for C0 and DEL, 2 for C1), or 0. `text` must be valid UTF-8.
std::size_t untypeable_length(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return 1;
  // U+0080 to U+009F encode as 0xC2 followed by 0x80–0x9F, e.g. U+0085 is C2 85; other two-byte
  // characters are typeable.
  if (c == 0xC2 && i + 1 < text.size()) {
    auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

// The code point of the untypeable character at text[i].
unsigned code_point_at(std::string_view text, std::size_t i,
                       std::size_t length) {
  auto c = static_cast<unsigned char>(text[i]);
  if (length == 1) return c;
  // For these characters the code point equals the second byte. (0xC2 & 0x1F) << 6 is 0x80, and
  // the low six bits of 0x85 give 0x05, so the result is 0x85.
  return static_cast<unsigned>(static_cast<unsigned char>(text[i + 1]));
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

Status check_session_name(std::string_view name) {
  if (name.empty()) return Error("tmux session name is empty");
  const std::string shown = debug_quoted(name);
  if (!is_valid_utf8(name)) {
    return Error(fmt::format("tmux session name {} is not valid UTF-8", shown));
  }
  if (name.front() == '$') {
    return Error(fmt::format(
        "tmux session name {} starts with '$', which tmux reads as a session id",
        shown));
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == ':' || c == '.' || c == '/') {
      return Error(fmt::format(
          "tmux session name {} holds '{}', which tmux does not keep in a "
          "session name",
          shown, c));
    }
    // Tab and newline are refused here, since untypeable_length lets them through for typed text.
    if (untypeable_length(name, i) != 0 || c == '\t' || c == '\n') {
      return Error(
          fmt::format("tmux session name {} holds a control character", shown));
    }
  }
  return {};
}

std::string session_target(std::string_view name) {
  return fmt::format("={}", name);
}

std::string pane_target(std::string_view name) {
  return fmt::format("={}:", name);
}

std::string format_literal(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // "a#b" becomes "a##b", which tmux's format expansion turns back into "a#b".
    if (c == '#') out += '#';
    out += c;
  }
  return out;
}

Status check_typeable(std::string_view text) {
  if (!is_valid_utf8(text)) return Error("text is not valid UTF-8");
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Reports the first one only, e.g. "a\x7f" fails with U+007F at byte 1.
    if (std::size_t length = untypeable_length(text, i); length != 0) {
      return Error(fmt::format(
          "text holds the control character U+{:04X} at byte {}, which cannot "
          "be typed into a terminal (tab and newline are the only control "
          "characters allowed)",
          code_point_at(text, i, length), i));
    }
  }
  return {};
}

std::string replace_untypeable(std::string_view text) {
  // utf8_lossy runs first, so the scan gets the valid UTF-8 it needs.
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    if (std::size_t length = untypeable_length(valid, i); length != 0) {
      out += kReplacement;
      i += length;
    } else {
      out += valid[i];
      ++i;
    }
  }
  return out;
}

std::vector<std::string> literal_key_chunks(std::string_view text) {
  std::vector<std::string> chunks;
  while (!text.empty()) {
    std::size_t size = std::min(text.size(), kSendKeysChunkBytes);
    // Never split a UTF-8 sequence: back up to the start of the character.
    while (size < text.size() && size > 0 && is_continuation(text[size])) {
      --size;
    }
    // If backing up reaches 0, the chunk is cut at the limit anyway, so each pass removes at least
    // one byte.
    if (size == 0) size = std::min(text.size(), kSendKeysChunkBytes);
    std::string chunk(text.substr(0, size));
    // tmux reads an argument ending in ';' as the end of a command, so a trailing ';' is sent as
    // "\;".
    if (chunk.back() == ';') chunk.insert(chunk.size() - 1, 1, '\\');
    chunks.push_back(std::move(chunk));
    text.remove_prefix(size);
  }
  return chunks;
}

}  // namespace vorda
