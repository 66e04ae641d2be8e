/*
 * Turns one JSON transcript line into searchable texts using simdjson's DOM parser.
 * read_record_texts accepts only non-meta user or assistant records and copies the timestamp,
 * agentId and isSidechain flag. It then walks message.content: all text blocks merge into one
 * entry for the speaker, and each tool_use and tool_result becomes its own "tool" entry. Every
 * piece passes through append_text, which caps each entry at kMaxSearchTextBytes and turns bytes
 * 0x01 and 0x02 into spaces.
 */
#include "search/record_texts.h"

#include "transcripts/tool_output.h"

namespace vorda {

namespace dom = simdjson::dom;

namespace {

// Appends `piece`, keeping the text under the bound and free of the
// snippet markers.
void append_text(std::string& out, std::string_view piece) {
  // Once an entry is full, later pieces are dropped whole, so no dangling newline is added.
  if (out.size() >= kMaxSearchTextBytes) return;
  if (!out.empty()) out += '\n';
  // Room is measured after the separator. For example, 262140 bytes plus '\n' gives 262141,
  // leaving 3 bytes, and only a piece longer than that goes through utf8_prefix.
  const std::size_t room = kMaxSearchTextBytes - out.size();
  const std::string_view cut = piece.size() > room ? utf8_prefix(piece, room) : piece;
  const std::size_t from = out.size();
  out.append(cut);
  // Only the newly appended bytes are scanned; earlier text was already cleaned.
  for (std::size_t i = from; i < out.size(); ++i) {
    if (out[i] == '\x01' || out[i] == '\x02') out[i] = ' ';
  }
}

// Every string and number of a tool's input, in order: what a search for a
// path, a command or a pattern of a call should find.
void append_leaves(std::string& out, dom::element value, int depth = 0) {
  // The depth limit of 32 bounds recursion on deeply nested input. A full entry stops the walk
  // early.
  if (depth > 32 || out.size() >= kMaxSearchTextBytes) return;
  switch (value.type()) {
    case dom::element_type::STRING:
      append_text(out, value.get_string().value_unsafe());
      break;
    case dom::element_type::ARRAY:
    {
      const dom::array items = value.get_array().value_unsafe();
      for (dom::element item : items) append_leaves(out, item, depth + 1);
    }
      break;
    case dom::element_type::OBJECT:
    {
      const dom::object fields = value.get_object().value_unsafe();
      for (dom::key_value_pair field : fields) append_leaves(out, field.value, depth + 1);
    }
      break;
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      // Numbers are added as their compact JSON text, e.g. 3.5 becomes "3.5". Booleans and null
      // reach the default case and are skipped.
      append_text(out, simdjson::minify(value));
      break;
    default:
      break;
  }
}

// A tool result's content: a string, or blocks of which the text ones
// count.
void append_result(std::string& out, dom::element content) {
  if (content.is_string()) {
    append_text(out, content.get_string().value_unsafe());
    return;
  }
  if (!content.is_array()) return;
  const dom::array blocks = content.get_array().value_unsafe();
  for (dom::element block : blocks) {
    std::string_view type;
    // Blocks without a string type, or of any type but "text" (an image, say), add nothing.
    if (block["type"].get(type) != simdjson::SUCCESS || type != "text") continue;
    std::string_view text;
    if (block["text"].get(text) == simdjson::SUCCESS) append_text(out, text);
  }
}

}  // namespace

bool read_record_texts(dom::parser& parser, std::string_view line, RecordTexts& out) {
  // The same `out` is reused across lines and is cleared first. Even so, a later false return can
  // leave a timestamp or agent already filled in.
  out.clear();
  dom::element record;
  // With reallocation off, simdjson reads the caller's buffer directly, which is why the line
  // needs SIMDJSON_PADDING readable bytes after it.
  if (parser.parse(line.data(), line.size(), false).get(record) != simdjson::SUCCESS) {
    return false;
  }
  std::string_view type;
  if (record["type"].get(type) != simdjson::SUCCESS) return false;
  if (type != "user" && type != "assistant") return false;
  bool meta = false;
  // The CLI's caveats and other notes to the model, not the conversation.
  if (record["isMeta"].get(meta) == simdjson::SUCCESS && meta) return false;
  dom::element message;
  if (record["message"].get(message) != simdjson::SUCCESS) return false;
  std::string_view role = type;
  // A role in the message overrides the record type. Any role except "assistant" counts as "user".
  if (std::string_view r; message["role"].get(r) == simdjson::SUCCESS) role = r;
  const std::string_view speaker = role == "assistant" ? "assistant" : "user";

  std::string_view text;
  if (record["timestamp"].get(text) == simdjson::SUCCESS) out.timestamp = text;
  if (record["agentId"].get(text) == simdjson::SUCCESS) out.agent = text;
  bool sidechain = false;
  out.sidechain = record["isSidechain"].get(sidechain) == simdjson::SUCCESS && sidechain;

  dom::element content;
  if (message["content"].get(content) != simdjson::SUCCESS) return false;
  // String content yields one entry. An empty string yields none, so the record is reported as
  // having nothing to search.
  if (content.is_string()) {
    std::string body;
    append_text(body, content.get_string().value_unsafe());
    if (!body.empty()) out.texts.push_back({speaker, std::move(body)});
    return !out.texts.empty();
  }
  if (!content.is_array()) return false;
  std::string said;
  const dom::array blocks = content.get_array().value_unsafe();
  for (dom::element block : blocks) {
    std::string_view kind;
    if (block["type"].get(kind) != simdjson::SUCCESS) continue;
    if (kind == "text") {
      if (block["text"].get(text) == simdjson::SUCCESS) append_text(said, text);
    } else if (kind == "tool_use") {
      std::string call;
      if (block["name"].get(text) == simdjson::SUCCESS) append_text(call, text);
      if (dom::element input; block["input"].get(input) == simdjson::SUCCESS) {
        append_leaves(call, input);
      }
      // The name and input leaves are joined with newlines. For example, name "Bash" with input
      // {"command":"ls"} gives "Bash\nls".
      if (!call.empty()) out.texts.push_back({"tool", std::move(call)});
    } else if (kind == "tool_result") {
      std::string result;
      if (dom::element c; block["content"].get(c) == simdjson::SUCCESS) append_result(result, c);
      if (!result.empty()) out.texts.push_back({"tool", std::move(result)});
    }
  }
  // The speaker's prose goes first whatever the block order. For example, blocks [tool_use, text]
  // give texts [speaker's text, tool call].
  if (!said.empty()) out.texts.insert(out.texts.begin(), SearchText{speaker, std::move(said)});
  return !out.texts.empty();
}

}  // namespace vorda
