/*
 * Scans a transcript for the first tool_result answering an id, and returns its text cut to
 * max_bytes on a UTF-8 boundary, with truncated set when anything was cut.
 */
#include "transcripts/tool_result_lookup.h"

#include "transcripts/content_element_scan.h"
#include "transcripts/tool_output.h"

namespace vorda {

Result<std::optional<ToolResultText>> find_tool_result(
    const std::string& path, const std::string& tool_use_id,
    std::size_t max_bytes) {
  std::optional<ToolResultText> found;
  auto scanned = scan_content_elements(path, tool_use_id, [&](const ContentElement& el) {
    if (el.type != "tool_result" || el.tool_use_id != tool_use_id) return false;
    auto text = tool_result_text(el);
    // A matching result whose text cannot be built is passed over as if it did not match.
    if (!text) return false;
    std::string_view cut = utf8_prefix(*text, max_bytes);
    found.emplace();
    found->truncated = cut.size() < text->size();
    found->text = std::string(cut);
    return true;
  });
  if (!scanned) return scanned.error();
  return found;
}

}  // namespace vorda
