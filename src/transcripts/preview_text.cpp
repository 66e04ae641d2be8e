#include "transcripts/preview_text.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "transcripts/record_kind.h"
#include "transcripts/record_text.h"
#include "transcripts/subagent_files.h"
#include "transcripts/text_preview.h"

namespace vorda {
namespace {

using TextPieces = boost::container::small_vector<std::string_view, 4>;

// The CLI records a slash command, and what a local command printed, as a
// user record wrapped in these tags.
constexpr std::array<std::string_view, 6> kCommandTags = {
    "<command-name>",         "<command-message>",
    "<command-args>",         "<local-command-stdout>",
    "<local-command-stderr>", "<local-command-caveat>"};

bool flag_set(simdjson::dom::element record, std::string_view key) {
  bool value = false;
  return !record.at_key(key).get_bool().get(value) && value;
}

// message.content as a string, or the texts of its "text" blocks. The
// pieces point into the parser's buffer.
TextPieces text_pieces(simdjson::dom::element record) {
  TextPieces pieces;
  simdjson::dom::element message, content;
  if (record.at_key("message").get(message)) return pieces;
  if (message.at_key("content").get(content)) return pieces;
  std::string_view s;
  if (!content.get_string().get(s)) {
    pieces.push_back(s);
    return pieces;
  }
  simdjson::dom::array blocks;
  if (content.get_array().get(blocks)) return pieces;
  for (simdjson::dom::element block : blocks) {
    auto type = dom_string_field(block, "type");
    if (!type || *type != "text") continue;
    if (auto text = dom_string_field(block, "text")) pieces.push_back(*text);
  }
  return pieces;
}

// The text from its first character that is not white space, looked up
// across pieces; empty when all of it is blank.
std::string_view text_start(const TextPieces& pieces) {
  for (std::string_view piece : pieces) {
    std::size_t at = piece.find_first_not_of(" \t\r\n");
    if (at != std::string_view::npos) return piece.substr(at);
  }
  return {};
}

std::optional<std::string> preview_of(const TextPieces& pieces,
                                      std::size_t max_chars) {
  PreviewBuilder builder(max_chars);
  bool first = true;
  for (std::string_view piece : pieces) {
    if (!first && !builder.feed("\n")) break;
    first = false;
    if (!builder.feed(piece)) break;
  }
  std::string preview = builder.finish();
  if (preview.empty()) return std::nullopt;
  return preview;
}

// The text pieces of a prompt; false when the record is none.
bool prompt_pieces(simdjson::dom::element record, TextPieces& pieces) {
  if (flag_set(record, "isMeta") || flag_set(record, "isCompactSummary") ||
      is_sidechain_record(record)) {
    return false;
  }
  pieces = text_pieces(record);
  std::string_view start = text_start(pieces);
  if (start.empty() || classify_user_text(start) != RecordKind::prompt) {
    return false;
  }
  for (std::string_view tag : kCommandTags) {
    if (start.starts_with(tag)) return false;
  }
  return true;
}

// The text pieces of a reply; false when the record is none.
bool reply_pieces(simdjson::dom::element record, TextPieces& pieces) {
  if (is_sidechain_record(record)) return false;
  simdjson::dom::element message;
  if (!record.at_key("message").get(message)) {
    auto model = dom_string_field(message, "model");
    if (model && *model == "<synthetic>") return false;
  }
  pieces = text_pieces(record);
  return !text_start(pieces).empty();
}

std::string joined(const TextPieces& pieces, std::size_t max_bytes) {
  std::string out;
  for (std::string_view piece : pieces) {
    if (!out.empty()) out += '\n';
    out += piece.substr(0, max_bytes - std::min(max_bytes, out.size()));
    if (out.size() >= max_bytes) break;
  }
  if (out.size() > max_bytes) out.resize(max_bytes);
  if (out.size() == max_bytes && !out.empty()) {
    // Not inside a character: the last one is dropped when it is cut.
    std::size_t lead = out.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(out[lead]) & 0xC0) == 0x80) --lead;
    const auto b = static_cast<unsigned char>(out[lead]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (lead + len > out.size()) out.resize(lead);
  }
  return out;
}

}  // namespace

std::optional<std::string> prompt_preview(simdjson::dom::element record,
                                          std::size_t max_chars) {
  TextPieces pieces;
  if (!prompt_pieces(record, pieces)) return std::nullopt;
  return preview_of(pieces, max_chars);
}

std::optional<std::string> reply_preview(simdjson::dom::element record,
                                         std::size_t max_chars) {
  TextPieces pieces;
  if (!reply_pieces(record, pieces)) return std::nullopt;
  return preview_of(pieces, max_chars);
}

std::optional<std::string> prompt_text(simdjson::dom::element record,
                                       std::size_t max_bytes) {
  TextPieces pieces;
  if (!prompt_pieces(record, pieces)) return std::nullopt;
  return joined(pieces, max_bytes);
}

std::optional<std::string> reply_text(simdjson::dom::element record,
                                      std::size_t max_bytes) {
  TextPieces pieces;
  if (!reply_pieces(record, pieces)) return std::nullopt;
  return joined(pieces, max_bytes);
}

}  // namespace vorda
