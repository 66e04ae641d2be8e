/*
 * Turns one hook payload into a HookEvent. parse_hook_event parses it with simdjson's DOM parser,
 * demands an object with a non-empty string hook_event_name and copies each known string key
 * through text_field, which makes it one short line. Tool events also get a subject from
 * tool_input, chosen by tool_subject, and StopFailure gets the text built by stop_error.
 * raw_string returns views into the parser's buffer, valid only inside parse_hook_event; they are
 * used for texts that are joined or trimmed before one_short_line copies the result once.
 */
#include "activity/hook_event.h"

#include <simdjson.h>

#include <algorithm>

namespace vorda {
namespace {

// One short line: control characters (line feeds included) become spaces
// and the text is cut at a character boundary. The parser has already
// checked that the text is UTF-8.
std::string one_short_line(std::string_view text) {
  std::string out;
  // Copying stops a few bytes past the limit: enough to know the text is too long and to read the
  // byte at the limit, without copying a huge text.
  out.reserve(std::min(text.size(), kHookDetailMaxBytes + 4));
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
    if (out.size() > kHookDetailMaxBytes + 4) break;
  }
  // Example: "x" followed by 150 two-byte characters puts each lead byte at an odd index, so byte
  // 200 is a continuation byte (10xxxxxx); the loop steps back to 199, a lead byte, and the result
  // keeps 199 bytes. Without the "x", byte 200 is a lead byte and 200 bytes are kept.
  if (out.size() > kHookDetailMaxBytes) {
    std::size_t cut = kHookDetailMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    out.resize(cut);
  }
  return out;
}

// An absent key and a value that is not a string both give nullopt.
std::optional<std::string> text_field(simdjson::dom::object object,
                                      std::string_view key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return one_short_line(value);
}

// A template so it reads keys of both a dom::object and a dom::element, such as each question in
// an array; the text is not shortened.
template <typename Node>
std::optional<std::string_view> raw_string(Node node, std::string_view key) {
  std::string_view value;
  if (node[key].get_string().get(value) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// Returns the first line that is not blank once leading '#', spaces and tabs and trailing spaces,
// tabs and CRs are stripped; "\n\n## Tidy the build  \n1. …" gives "Tidy the build". An empty view
// means no such line.
std::string_view plan_title(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A plan is Markdown: its heading marks are not part of its title.
    while (!line.empty() && (line.front() == '#' || line.front() == ' ' ||
                             line.front() == '\t')) {
      line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' ||
                             line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) return line;
    // The last line has no line feed after it, so the search ends here.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

std::optional<std::string> tool_subject(simdjson::dom::object object,
                                        std::string_view tool) {
  simdjson::dom::element input;
  if (object["tool_input"].get(input) != simdjson::SUCCESS ||
      !input.is_object()) {
    return std::nullopt;
  }
  // The questions are joined with " / "; questions without text are skipped, and none at all gives
  // no subject.
  if (tool == kAskUserQuestionTool) {
    simdjson::dom::array questions;
    if (input["questions"].get_array().get(questions) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    std::string joined;
    for (simdjson::dom::element q : questions) {
      auto text = raw_string(q, "question");
      if (!text || text->empty()) continue;
      if (!joined.empty()) joined += " / ";
      joined += *text;
      // Joining stops once past the limit, as one_short_line cuts there anyway.
      if (joined.size() > kHookDetailMaxBytes) break;
    }
    if (joined.empty()) return std::nullopt;
    return one_short_line(joined);
  }
  if (tool == kExitPlanModeTool) {
    auto plan = raw_string(input, "plan");
    std::string_view title = plan ? plan_title(*plan) : std::string_view();
    if (title.empty()) return std::nullopt;
    return one_short_line(title);
  }
  // The order decides which key wins when tool_input has several.
  for (std::string_view key :
       {"command", "file_path", "notebook_path", "path", "url", "pattern"}) {
    if (auto value = raw_string(input, key); value && !value->empty()) {
      return one_short_line(*value);
    }
  }
  return std::nullopt;
}

// StopFailure's error is a short kind ("rate_limit"); its details say more.
std::optional<std::string> stop_error(simdjson::dom::object object) {
  simdjson::dom::element error;
  std::optional<std::string_view> kind;
  if (object["error"].get(error) == simdjson::SUCCESS) {
    std::string_view text;
    // A string error is the short kind; an object's message is preferred over its type, so
    // {"type":"overloaded_error","message":"Overloaded"} gives "Overloaded".
    if (error.get_string().get(text) == simdjson::SUCCESS) {
      kind = text;
    } else {
      kind = raw_string(error, "message");
      if (!kind) kind = raw_string(error, "type");
    }
  }
  auto details = raw_string(object, "error_details");
  // Empty texts count as absent, so "kind: " or ": details" never appears.
  if (kind && kind->empty()) kind.reset();
  if (details && details->empty()) details.reset();
  if (!kind && !details) return std::nullopt;
  if (kind && details) {
    return one_short_line(std::string(*kind) + ": " + std::string(*details));
  }
  return one_short_line(kind ? *kind : *details);
}

}  // namespace

Result<HookEvent> parse_hook_event(std::string_view payload) {
  // The DOM parser checks UTF-8 and limits nesting depth, so a hostile
  // payload costs at most one pass over its bytes.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  // A trailing text after the object or a byte that is not UTF-8 fails the whole parse.
  if (parser.parse(payload.data(), payload.size()).get(doc) !=
      simdjson::SUCCESS) {
    return Error("not JSON");
  }
  simdjson::dom::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) {
    return Error("not a JSON object");
  }
  auto name = text_field(object, "hook_event_name");
  if (!name || name->empty()) return Error("no hook_event_name");

  HookEvent event;
  event.name = std::move(*name);
  // A missing or non-string session_id becomes empty, which find_target treats as no transcript to
  // match.
  event.session_id = text_field(object, "session_id").value_or("");
  event.source = text_field(object, "source");
  event.tool_name = text_field(object, "tool_name");
  event.notification_type = text_field(object, "notification_type");
  event.message = text_field(object, "message");
  event.reason = text_field(object, "reason");
  event.trigger = text_field(object, "trigger");
  if (event.tool_name) event.tool_subject = tool_subject(object, *event.tool_name);
  // The error key is read only for StopFailure; on any other event it is ignored.
  if (event.name == "StopFailure") event.error = stop_error(object);
  return event;
}

}  // namespace vorda
