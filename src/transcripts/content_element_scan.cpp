#include "transcripts/content_element_scan.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "transcripts/line_reader.h"

namespace vorda {

namespace od = simdjson::ondemand;

namespace {

// Visits the elements of message.content in one record; true when a visit
// returned true. A line that is not JSON, or whose content is not an
// array, has none.
bool visit_line(od::parser& parser, std::string_view line,
                const std::function<bool(const ContentElement&)>& visit) {
  od::document doc;
  if (parser.iterate(line.data(), line.size(), line.size() + LineReader::kPadding)
          .get(doc)) {
    return false;
  }
  od::value content;
  if (doc.at_pointer("/message/content").get(content)) return false;
  od::array arr;
  if (content.get_array().get(arr)) return false;
  ContentElement el;
  std::string join;
  for (auto element_result : arr) {
    od::value element;
    if (std::move(element_result).get(element)) return false;
    el.clear();
    bool is_object = false;
    if (!read_content_element(element, el, is_object, join)) return false;
    if (is_object && visit(el)) return true;
  }
  return false;
}

}  // namespace

Result<bool> scan_content_elements(
    const std::string& path, std::string_view id,
    const std::function<bool(const ContentElement&)>& visit) {
  auto reader = LineReader::open(path);
  if (!reader) return reader.error();
  // Its own parser: the thread's conversation parser keeps its buffers
  // sized for conversations, and these lookups are rare.
  od::parser parser;
  const std::string quoted = fmt::format("\"{}\"", id);
  std::string_view line;
  while (true) {
    auto more = (*reader)->next(line);
    if (!more) {
      return Error::wrap(fmt::format("read transcript {}", path), more.error());
    }
    if (!*more) return false;
    if (line.find(quoted) == std::string_view::npos) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (visit_line(parser, line, visit)) return true;
  }
}

}  // namespace vorda
