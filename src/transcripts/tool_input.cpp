#include "transcripts/tool_input.h"

#include <array>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "transcripts/content_element_scan.h"
#include "transcripts/content_elements.h"
#include "transcripts/json_preview.h"
#include "transcripts/text_preview.h"
#include "transcripts/tool_output.h"

namespace vorda {

namespace {

// The input member that says what a call of each tool is about.
struct LeadKey {
  std::string_view tool;
  std::string_view key;
};
constexpr std::array<LeadKey, 6> kLeadKeys = {{{"Write", "file_path"},
                                               {"Edit", "file_path"},
                                               {"MultiEdit", "file_path"},
                                               {"Read", "file_path"},
                                               {"NotebookEdit", "notebook_path"},
                                               {"Bash", "command"}}};

std::optional<std::string_view> lead_key(std::string_view tool) {
  for (const LeadKey& k : kLeadKeys) {
    if (k.tool == tool) return k.key;
  }
  return std::nullopt;
}

// Any status other than completed or in_progress, including an empty or missing one, gets the open
// mark.
std::string_view todo_mark(std::string_view status) {
  if (status == "completed") return "\xE2\x9C\x93";   // ✓
  if (status == "in_progress") return "\xE2\x86\x92";  // →
  return "\xE2\x97\x8B";                               // ○
}

// A parser kept by the thread for the inputs of the tools above; a large
// Write drops its buffers again.
constexpr std::size_t kParserKeepCapacity = 1024 * 1024;

// The parser is replaced when its capacity has grown past kParserKeepCapacity (for example after a
// 3 MB Write input), so one large input does not hold its buffers for the life of the thread.
// thread_local means threads never share a parser and need no lock.
simdjson::dom::parser& input_parser() {
  thread_local std::unique_ptr<simdjson::dom::parser> parser;
  if (!parser || parser->capacity() > kParserKeepCapacity) {
    parser = std::make_unique<simdjson::dom::parser>();
  }
  return *parser;
}

// The TodoWrite items as one line: "✓ done · → doing · ○ to do".
std::optional<std::string> todo_line(simdjson::dom::object input) {
  simdjson::dom::array todos;
  if (input["todos"].get_array().get(todos)) return std::nullopt;
  std::string line;
  for (simdjson::dom::element item : todos) {
    std::string_view content, status;
    // Items without a string content are skipped; a non-string status becomes empty and so gets
    // the open mark.
    if (item["content"].get_string().get(content)) continue;
    if (item["status"].get_string().get(status)) status = {};
    if (!line.empty()) line += " \xC2\xB7 ";  // " · "
    line += todo_mark(status);
    line += ' ';
    line += content;
  }
  if (line.empty()) return std::string("(no items)");
  return line;
}

// Writes "key:" followed by a space for a one-line value or a line feed for a multi-line one; for
// example, content "l1\nl2" becomes "content:\nl1\nl2".
void append_value(std::string& out, std::string_view key, const nlohmann::ordered_json& v) {
  out += key;
  out += ':';
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    out += s.find('\n') == std::string::npos ? " " : "\n";
    out += s;
  } else if (key == "todos" && v.is_array()) {
    for (const auto& item : v) {
      out += '\n';
      const auto status = item.is_object() ? item.value("status", "") : std::string();
      const auto content = item.is_object() ? item.value("content", "") : std::string();
      out += todo_mark(status);
      out += ' ';
      out += content;
    }
  } else {
    // error_handler_t::replace keeps dump from throwing on invalid UTF-8 inside strings.
    const std::string dumped =
        v.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    out += dumped.find('\n') == std::string::npos ? " " : "\n";
    out += dumped;
  }
}

}  // namespace

std::optional<ToolInputView> view_tool_input(std::string_view tool_name,
                                             std::string_view raw,
                                             std::size_t max_chars) {
  const std::optional<std::string_view> key = lead_key(tool_name);
  if (key || tool_name == "TodoWrite") {
    simdjson::dom::object input;
    // The true argument lets simdjson copy the text into padded memory, since raw is a plain view
    // without the padding it needs; a parse error skips to the JSON preview.
    if (!input_parser().parse(raw.data(), raw.size(), true).get(input)) {
      std::optional<std::string> lead;
      if (key) {
        std::string_view s;
        // A missing, non-string or blank lead (for example, Bash with only a timeout) leaves lead
        // empty, so the JSON preview is used instead.
        if (!input[*key].get_string().get(s) && !is_blank(s)) lead = std::string(s);
      } else {
        lead = todo_line(input);
      }
      if (lead) {
        ToolInputView view;
        view.summary = preview_line(*lead, max_chars);
        // Only the lead and all of it: nothing more to show.
        const bool whole = input.size() == 1 && key && view.summary == *lead;
        if (!whole) view.full_length = count_chars(raw);
        return view;
      }
    }
  }
  // compact_json_preview gives nullopt for malformed JSON, which becomes this function's nullopt.
  auto preview = compact_json_preview(raw, max_chars);
  if (!preview) return std::nullopt;
  ToolInputView view;
  view.summary = std::move(*preview);
  // The raw text is at least as long as its compact form: a short one is
  // shown whole.
  if (raw.size() > max_chars) view.full_length = count_chars(raw);
  return view;
}

// ordered_json keeps members in their written order; with exceptions off, malformed text yields a
// discarded value instead of a throw.
std::optional<std::string> tool_input_text(std::string_view raw) {
  auto input = nlohmann::ordered_json::parse(raw, nullptr, false);
  if (input.is_discarded()) return std::nullopt;
  // A non-object top level, such as an array, number or string, is shown as indented JSON without
  // key lines.
  if (!input.is_object()) {
    return input.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  std::string out;
  for (const auto& [key, value] : input.items()) {
    if (!out.empty()) out += '\n';
    append_value(out, key, value);
  }
  return out;
}

Result<std::optional<ToolInputText>> find_tool_input(const std::string& path,
                                                     const std::string& tool_use_id,
                                                     std::size_t max_bytes) {
  std::optional<ToolInputText> found;
  // The callback returns true only after it has filled found; any element it returns false for is
  // passed over.
  auto scanned = scan_content_elements(path, tool_use_id, [&](const ContentElement& el) {
    if (el.type != "tool_use" || el.id != tool_use_id) return false;
    // A tool_use with no input member is treated as an empty object, so its text is empty rather
    // than nullopt.
    const std::string_view raw = el.input_raw ? *el.input_raw : std::string_view("{}");
    auto text = tool_input_text(raw);
    if (!text) return false;
    std::string_view cut = utf8_prefix(*text, max_bytes);
    found.emplace();
    found->name = el.name ? std::string(*el.name) : std::string();
    found->truncated = cut.size() < text->size();
    found->text = std::string(cut);
    // raw is kept only when it fits max_bytes, so it is never a partial JSON text; otherwise it
    // stays empty.
    if (raw.size() <= max_bytes) found->raw = std::string(raw);
    return true;
  });
  // Only a scan failure is an error; finding no matching tool_use returns an empty optional.
  if (!scanned) return scanned.error();
  return found;
}

}  // namespace vorda
