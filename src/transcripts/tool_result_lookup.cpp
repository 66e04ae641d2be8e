#include "transcripts/tool_result_lookup.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "transcripts/content_elements.h"
#include "transcripts/line_reader.h"
#include "transcripts/tool_output.h"

namespace vorda {

namespace od = simdjson::ondemand;

namespace {

// The tool result's text when `line` is a record holding it; nothing when
// it is not (or the line is not JSON).
std::optional<std::string> result_in_line(od::parser& parser, std::string_view line,
                                          std::string_view tool_use_id) {
  od::document doc;
  if (parser.iterate(line.data(), line.size(), line.size() + LineReader::kPadding)
          .get(doc)) {
    return std::nullopt;
  }
  od::value content;
  if (doc.at_pointer("/message/content").get(content)) return std::nullopt;
  od::array arr;
  if (content.get_array().get(arr)) return std::nullopt;
  ContentElement el;
  std::string join;
  for (auto element_result : arr) {
    od::value element;
    if (std::move(element_result).get(element)) return std::nullopt;
    el.clear();
    bool is_object = false;
    if (!read_content_element(element, el, is_object, join)) return std::nullopt;
    if (!is_object || el.type != "tool_result" || el.tool_use_id != tool_use_id) {
      continue;
    }
    return tool_result_text(el);
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<ToolResultText>> find_tool_result(
    const std::string& path, const std::string& tool_use_id,
    std::size_t max_bytes) {
  auto reader = LineReader::open(path);
  if (!reader) return reader.error();
  // Its own parser: the thread's conversation parser keeps its buffers
  // sized for conversations, and this lookup is rare.
  od::parser parser;
  const std::string quoted = fmt::format("\"{}\"", tool_use_id);
  std::string_view line;
  while (true) {
    auto more = (*reader)->next(line);
    if (!more) {
      return Error::wrap(fmt::format("read transcript {}", path), more.error());
    }
    if (!*more) break;
    if (line.find(quoted) == std::string_view::npos) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto text = result_in_line(parser, line, tool_use_id);
    if (!text) continue;
    ToolResultText found;
    std::string_view cut = utf8_prefix(*text, max_bytes);
    found.truncated = cut.size() < text->size();
    found.text = std::string(cut);
    return std::optional<ToolResultText>(std::move(found));
  }
  return std::optional<ToolResultText>();
}

}  // namespace vorda
