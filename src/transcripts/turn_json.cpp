// The JSON form of turns and blocks: as a tree (turn_to_json) and written
// straight as text (turns_json_text). Both leave out the keys that carry no
// information, and both write keys in ascending order: nlohmann's objects
// sort themselves, the text writer follows the order by hand.
#include "transcripts/transcript_reader.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "text_util.h"

namespace vorda {

Block Block::make_text(std::string text) {
  Block b;
  b.kind = Kind::text;
  b.text = std::move(text);
  return b;
}

Block Block::make_tool_use(std::string name, std::string summary) {
  Block b;
  b.kind = Kind::tool_use;
  b.name = std::move(name);
  b.summary = std::move(summary);
  return b;
}

Block Block::make_tool_result(std::string summary) {
  Block b;
  b.kind = Kind::tool_result;
  b.summary = std::move(summary);
  return b;
}

Block Block::make_thinking(std::string text) {
  Block b;
  b.kind = Kind::thinking;
  b.text = std::move(text);
  return b;
}

// An attachment keeps its media in `name` and its media type in `summary`; block_to_json and
// append_block read them back as "media" and "media_type".
Block Block::make_attachment(std::string media, std::string media_type) {
  Block b;
  b.kind = Kind::attachment;
  b.name = std::move(media);
  b.summary = std::move(media_type);
  return b;
}

// Ordinary turns, and any value not listed, give an empty name; both writers add "kind" only for
// non-ordinary turns, so the empty name never reaches the output.
std::string_view turn_kind_name(Turn::Kind kind) {
  switch (kind) {
    case Turn::Kind::tool_result:
      return "tool_result";
    case Turn::Kind::command:
      return "command";
    case Turn::Kind::interrupted:
      return "interrupted";
    case Turn::Kind::compact:
      return "compact";
    case Turn::Kind::queued:
      return "queued";
    case Turn::Kind::notification:
      return "notification";
    case Turn::Kind::api_error:
      return "api_error";
    case Turn::Kind::ordinary:
    default:
      return "";
  }
}

// Each kind writes its own set of keys, and the optional ones only when they are non-empty or
// non-zero. Insertion order is irrelevant because nlohmann's object keeps its keys sorted.
// append_block must write the same keys for each kind, so that both JSON forms agree.
nlohmann::json block_to_json(const Block& block) {
  nlohmann::json out = nlohmann::json::object();
  switch (block.kind) {
    case Block::Kind::tool_use:
      out["kind"] = "tool_use";
      out["name"] = block.name;
      out["summary"] = block.summary;
      if (!block.id.empty()) out["id"] = block.id;
      if (!block.agent_id.empty()) out["agent_id"] = block.agent_id;
      // For a tool use, `full_length` is the input length; 0 leaves the key out.
      if (block.full_length > 0) out["input_length"] = block.full_length;
      break;
    case Block::Kind::tool_result:
      out["kind"] = "tool_result";
      out["summary"] = block.summary;
      if (!block.id.empty()) out["tool_use_id"] = block.id;
      if (!block.agent_id.empty()) out["agent_id"] = block.agent_id;
      if (block.is_error) out["is_error"] = true;
      // "preview" and "full_length" come as a pair, only when there is preview text; "full_length"
      // is then written even when it is 0.
      if (!block.text.empty()) {
        out["preview"] = block.text;
        out["full_length"] = block.full_length;
      }
      break;
    case Block::Kind::thinking:
      out["kind"] = "thinking";
      out["text"] = block.text;
      break;
    case Block::Kind::attachment:
      out["kind"] = "attachment";
      out["media"] = block.name;
      if (!block.summary.empty()) out["media_type"] = block.summary;
      break;
    // A notification always writes all four fields, even empty ones.
    case Block::Kind::notification:
      out["kind"] = "notification";
      out["task_id"] = block.id;
      out["status"] = block.name;
      out["summary"] = block.summary;
      out["output"] = block.text;
      break;
    case Block::Kind::api_error:
      out["kind"] = "api_error";
      out["summary"] = block.summary;
      out["count"] = block.full_length;
      break;
    case Block::Kind::text:
    default:
      out["kind"] = "text";
      out["text"] = block.text;
  }
  return out;
}

// "source" and "timestamp" are always present and are null when unset; "kind", "sidechain" and
// "agent_id" appear only when they differ from the default.
nlohmann::json turn_to_json(const Turn& turn) {
  nlohmann::json blocks = nlohmann::json::array();
  for (const Block& b : turn.blocks) blocks.push_back(block_to_json(b));
  nlohmann::json out = nlohmann::json::object();
  out["blocks"] = std::move(blocks);
  out["role"] = turn.role;
  out["source"] = turn.source ? nlohmann::json(*turn.source) : nlohmann::json();
  out["timestamp"] =
      turn.timestamp ? nlohmann::json(*turn.timestamp) : nlohmann::json();
  if (turn.kind != Turn::Kind::ordinary) {
    out["kind"] = std::string(turn_kind_name(turn.kind));
  }
  if (turn.sidechain) out["sidechain"] = true;
  if (!turn.agent_id.empty()) out["agent_id"] = turn.agent_id;
  return out;
}

nlohmann::json turns_to_json(const std::vector<Turn>& turns) {
  nlohmann::json out = nlohmann::json::array();
  for (const Turn& t : turns) out.push_back(turn_to_json(t));
  return out;
}

namespace {

// An empty optional becomes the JSON literal null, as in turn_to_json.
void append_optional(std::string& out, const std::optional<std::string>& v) {
  if (v) append_json_escaped(out, *v);
  else out += "null";
}

// `,"key":` then the value, for keys after the first of an object.
void append_string_key(std::string& out, std::string_view key,
                       std::string_view value) {
  // The leading comma means this cannot write an object's first key; callers open each object with
  // a key of their own.
  out += ",\"";
  out += key;
  out += "\":";
  append_json_escaped(out, value);
}

// Keys are written by hand in ascending byte order, so the text matches turn_to_json's tree when
// that is dumped. "kind" is always written, so keys sorting before it end with their own comma,
// and keys after it go through append_string_key. For example, a tool use with agent_id "a", no id
// and full_length 0 gives {"agent_id":"a","kind":"tool_use","name":...,"summary":...}.
void append_block(std::string& out, const Block& block) {
  switch (block.kind) {
    case Block::Kind::tool_use: {
      out += '{';
      if (!block.agent_id.empty()) {
        out += "\"agent_id\":";
        append_json_escaped(out, block.agent_id);
        out += ',';
      }
      if (!block.id.empty()) {
        out += "\"id\":";
        append_json_escaped(out, block.id);
        out += ',';
      }
      if (block.full_length > 0) {
        out += "\"input_length\":";
        out += std::to_string(block.full_length);
        out += ',';
      }
      out += "\"kind\":\"tool_use\"";
      append_string_key(out, "name", block.name);
      append_string_key(out, "summary", block.summary);
      break;
    }
    case Block::Kind::tool_result: {
      out += '{';
      if (!block.agent_id.empty()) {
        out += "\"agent_id\":";
        append_json_escaped(out, block.agent_id);
        out += ',';
      }
      // The flag is tested twice: "full_length" sorts before "kind", but "preview" sorts after it.
      const bool previewed = !block.text.empty();
      if (previewed) {
        out += "\"full_length\":";
        out += std::to_string(block.full_length);
        out += ',';
      }
      if (block.is_error) out += "\"is_error\":true,";
      out += "\"kind\":\"tool_result\"";
      if (previewed) append_string_key(out, "preview", block.text);
      append_string_key(out, "summary", block.summary);
      if (!block.id.empty()) append_string_key(out, "tool_use_id", block.id);
      break;
    }
    case Block::Kind::thinking:
      out += "{\"kind\":\"thinking\"";
      append_string_key(out, "text", block.text);
      break;
    case Block::Kind::attachment:
      out += "{\"kind\":\"attachment\"";
      append_string_key(out, "media", block.name);
      if (!block.summary.empty()) {
        append_string_key(out, "media_type", block.summary);
      }
      break;
    case Block::Kind::notification:
      out += "{\"kind\":\"notification\"";
      append_string_key(out, "output", block.text);
      append_string_key(out, "status", block.name);
      append_string_key(out, "summary", block.summary);
      append_string_key(out, "task_id", block.id);
      break;
    case Block::Kind::api_error:
      // "count" sorts before "kind", so it opens this object.
      out += "{\"count\":";
      out += std::to_string(block.full_length);
      out += ",\"kind\":\"api_error\"";
      append_string_key(out, "summary", block.summary);
      break;
    case Block::Kind::text:
    default:
      out += "{\"kind\":\"text\"";
      append_string_key(out, "text", block.text);
  }
  // This closes the object for every case, including the default.
  out += '}';
}

}  // namespace

namespace {

// Keys are written in ascending order: agent_id, blocks, kind, role, sidechain, source, timestamp.
// "blocks" is always present, so each later key brings its own leading comma.
void append_turn(std::string& out, const Turn& turn) {
  out += '{';
  if (!turn.agent_id.empty()) {
    out += "\"agent_id\":";
    append_json_escaped(out, turn.agent_id);
    out += ',';
  }
  out += "\"blocks\":[";
  for (std::size_t b = 0; b < turn.blocks.size(); ++b) {
    if (b > 0) out += ',';
    append_block(out, turn.blocks[b]);
  }
  out += ']';
  if (turn.kind != Turn::Kind::ordinary) {
    append_string_key(out, "kind", turn_kind_name(turn.kind));
  }
  append_string_key(out, "role", turn.role);
  if (turn.sidechain) out += ",\"sidechain\":true";
  out += ",\"source\":";
  append_optional(out, turn.source);
  out += ",\"timestamp\":";
  append_optional(out, turn.timestamp);
  out += '}';
}

}  // namespace

// Starting from "[]" with no offsets puts the cut past the end, keeping just "[" and writing every
// turn. If `offsets` is given, it receives the byte offset of each turn's opening brace.
std::string turns_json_text(const std::vector<Turn>& turns,
                            std::vector<std::size_t>* offsets) {
  return extend_turns_json("[]", {}, turns, 0, offsets);
}

// The input text and offsets are copied, so the caller's are left unchanged; the new offsets are
// handed back only through a non-null pointer.
std::string extend_turns_json(std::string_view json,
                              const std::vector<std::size_t>& json_offsets,
                              const std::vector<Turn>& turns, std::size_t from,
                              std::vector<std::size_t>* offsets) {
  std::string out(json);
  std::vector<std::size_t> kept = json_offsets;
  extend_turns_json_in_place(out, kept, turns, from);
  if (offsets != nullptr) *offsets = std::move(kept);
  return out;
}

// This expects `json` to be an array written by these functions, ending in ']', with offsets[i]
// the byte where turn i starts. `turns` is the whole list: turns before `from` are kept as already
// written and are not rewritten.
void extend_turns_json_in_place(std::string& json, std::vector<std::size_t>& offsets,
                                const std::vector<Turn>& turns, std::size_t from) {
  // Kept: everything before turn `from` (with the comma after the turn
  // before it), or all but the closing bracket when `from` is past the end.
  const bool cut_inside = from < offsets.size();
  // For example, with offsets {1, 40, 90} and from 2, keep is 89. That cuts the comma at 89 and
  // everything after it, and the loop puts the comma back before turn 2. With from 0, keep is 1,
  // leaving just "[".
  const std::size_t keep =
      cut_inside ? offsets[from] - (from > 0 ? 1 : 0) : json.size() - 1;
  json.resize(keep);
  // Offsets of the kept turns stay in place; those from `from` on are dropped and pushed again as
  // each turn is written.
  offsets.resize(std::min(from, offsets.size()));
  offsets.reserve(turns.size());
  for (std::size_t t = from; t < turns.size(); ++t) {
    // Every turn except turn 0 is preceded by a comma, which also rejoins new turns to the kept
    // ones.
    if (t > 0) json += ',';
    offsets.push_back(json.size());
    append_turn(json, turns[t]);
  }
  json += ']';
}

}  // namespace vorda
