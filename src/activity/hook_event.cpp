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
  out.reserve(std::min(text.size(), kHookDetailMaxBytes + 4));
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
    if (out.size() > kHookDetailMaxBytes + 4) break;
  }
  if (out.size() > kHookDetailMaxBytes) {
    std::size_t cut = kHookDetailMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    out.resize(cut);
  }
  return out;
}

std::optional<std::string> text_field(simdjson::dom::object object,
                                      std::string_view key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return one_short_line(value);
}

}  // namespace

Result<HookEvent> parse_hook_event(std::string_view payload) {
  // The DOM parser checks UTF-8 and limits nesting depth, so a hostile
  // payload costs at most one pass over its bytes.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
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
  event.session_id = text_field(object, "session_id").value_or("");
  event.source = text_field(object, "source");
  event.tool_name = text_field(object, "tool_name");
  event.notification_type = text_field(object, "notification_type");
  event.message = text_field(object, "message");
  event.reason = text_field(object, "reason");
  event.trigger = text_field(object, "trigger");
  return event;
}

}  // namespace vorda
