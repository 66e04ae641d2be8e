// The one-line previews of the thread listing: what a person typed and what
// the assistant answered. A transcript holds much more under the user and
// assistant types — tool results, the CLI's own notes, slash commands,
// sub-agent work — and none of that is a prompt or a reply.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vorda {

// preview_line of the prompt in a "user" record: message.content when it is
// a string, or its text blocks joined by line feeds. Nothing for a record
// without text (tool results only, an image alone), a meta record, a
// compaction summary, a sub-agent's record, a slash command or its output,
// or the CLI's "[Request interrupted by user…]" note; nothing when the text
// is blank.
std::optional<std::string> prompt_preview(simdjson::dom::element record,
                                          std::size_t max_chars);

// preview_line of the reply text in an "assistant" record (its text blocks;
// tool uses and thinking are not text). Nothing for a record the CLI made
// up itself (model "<synthetic>"), a sub-agent's record, or blank text.
std::optional<std::string> reply_preview(simdjson::dom::element record,
                                         std::size_t max_chars);

// The whole texts those previews are taken from (the same records give
// none), the pieces joined by line feeds and cut to at most `max_bytes`
// bytes at a character boundary.
std::optional<std::string> prompt_text(simdjson::dom::element record,
                                       std::size_t max_bytes);
std::optional<std::string> reply_text(simdjson::dom::element record,
                                      std::size_t max_bytes);

}  // namespace vorda
