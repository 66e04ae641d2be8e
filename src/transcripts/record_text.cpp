/*
 * Flattens a record's message.content into one string: a string content is returned whole, and an
 * array content has its text, tool_use and tool_result parts joined by line feeds.
 * dom_string_field is the shared lookup that turns any simdjson error into nullopt.
 */
#include "transcripts/record_text.h"

#include <fmt/format.h>

#include "transcripts/text_preview.h"

namespace vorda {

// Not an object, a missing key and a non-string value all give nullopt alike.
std::optional<std::string_view> dom_string_field(simdjson::dom::element object,
                                                 std::string_view key) {
  simdjson::dom::object obj;
  if (object.get_object().get(obj)) return std::nullopt;
  std::string_view s;
  if (obj.at_key(key).get_string().get(s)) return std::nullopt;
  return s;
}

std::optional<std::string> record_text(simdjson::dom::element record) {
  simdjson::dom::element message, content;
  if (record.at_key("message").get(message)) return std::nullopt;
  if (message.at_key("content").get(content)) return std::nullopt;
  std::string_view s;
  // A string content is returned unchanged, even when empty or blank.
  if (!content.get_string().get(s)) return std::string(s);
  simdjson::dom::array arr;
  if (content.get_array().get(arr)) return std::nullopt;
  std::string out;
  bool any = false;
  for (simdjson::dom::element el : arr) {
    auto type = dom_string_field(el, "type");
    // Elements without a string type are skipped; so are types other than the three below, such as
    // thinking blocks.
    if (!type) continue;
    std::optional<std::string> part;
    if (*type == "text") {
      if (auto text = dom_string_field(el, "text")) part = std::string(*text);
    } else if (*type == "tool_use") {
      auto name = dom_string_field(el, "name");
      // A tool_use without a name shows as "[tool_use:?]".
      part = fmt::format("[tool_use:{}]", name ? *name : "?");
    } else if (*type == "tool_result") {
      auto c = dom_string_field(el, "content");
      // String content is cut by preview_line to 160; non-string content such as an array shows as
      // "[result]".
      part = fmt::format("[tool_result] {}",
                         c ? preview_line(*c, 160) : std::string("[result]"));
    }
    if (!part) continue;
    // A line feed goes only between parts, so a text part with an empty text still adds one, while
    // a text element without a text field adds nothing.
    if (any) out += '\n';
    out += *part;
    any = true;
  }
  // An array with no showable part gives nullopt, unlike an empty string content, which gives "".
  if (!any) return std::nullopt;
  return out;
}

}  // namespace vorda
