#include "transcripts/transcript_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <simdjson.h>

#include "text_util.h"
#include "transcripts/json_preview.h"
#include "transcripts/line_reader.h"
#include "transcripts/text_preview.h"

namespace vorda {

namespace od = simdjson::ondemand;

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

nlohmann::json block_to_json(const Block& block) {
  switch (block.kind) {
    case Block::Kind::tool_use:
      return {{"kind", "tool_use"}, {"name", block.name}, {"summary", block.summary}};
    case Block::Kind::tool_result:
      return {{"kind", "tool_result"}, {"summary", block.summary}};
    case Block::Kind::text:
    default:
      return {{"kind", "text"}, {"text", block.text}};
  }
}

nlohmann::json turn_to_json(const Turn& turn) {
  nlohmann::json blocks = nlohmann::json::array();
  for (const Block& b : turn.blocks) blocks.push_back(block_to_json(b));
  nlohmann::json out = nlohmann::json::object();
  out["blocks"] = std::move(blocks);
  out["role"] = turn.role;
  out["source"] = turn.source ? nlohmann::json(*turn.source) : nlohmann::json();
  out["timestamp"] =
      turn.timestamp ? nlohmann::json(*turn.timestamp) : nlohmann::json();
  return out;
}

nlohmann::json turns_to_json(const std::vector<Turn>& turns) {
  nlohmann::json out = nlohmann::json::array();
  for (const Turn& t : turns) out.push_back(turn_to_json(t));
  return out;
}

namespace {

void append_optional(std::string& out, const std::optional<std::string>& v) {
  if (v) append_json_escaped(out, *v);
  else out += "null";
}

}  // namespace

std::string turns_json_text(const std::vector<Turn>& turns) {
  std::string out = "[";
  for (std::size_t t = 0; t < turns.size(); ++t) {
    const Turn& turn = turns[t];
    if (t > 0) out += ',';
    out += "{\"blocks\":[";
    for (std::size_t b = 0; b < turn.blocks.size(); ++b) {
      const Block& block = turn.blocks[b];
      if (b > 0) out += ',';
      switch (block.kind) {
        case Block::Kind::tool_use:
          out += "{\"kind\":\"tool_use\",\"name\":";
          append_json_escaped(out, block.name);
          out += ",\"summary\":";
          append_json_escaped(out, block.summary);
          break;
        case Block::Kind::tool_result:
          out += "{\"kind\":\"tool_result\",\"summary\":";
          append_json_escaped(out, block.summary);
          break;
        case Block::Kind::text:
        default:
          out += "{\"kind\":\"text\",\"text\":";
          append_json_escaped(out, block.text);
      }
      out += '}';
    }
    out += "],\"role\":";
    append_json_escaped(out, turn.role);
    out += ",\"source\":";
    append_optional(out, turn.source);
    out += ",\"timestamp\":";
    append_optional(out, turn.timestamp);
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::string> projects_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return Error("HOME not set", {"environment variable not found"});
  }
  if (!is_valid_utf8(home)) {
    return Error("HOME not set",
                 {"environment variable was not valid unicode"});
  }
  std::string dir = home;
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += ".claude/projects/-home-vorda-project";
  return dir;
}

Result<TranscriptStat> stat_transcript(const std::string& uuid) {
  auto dir = projects_dir();
  if (!dir) return dir.error();
  TranscriptStat st;
  st.path = fmt::format("{}/{}.jsonl", *dir, uuid);
  struct stat info {};
  if (::stat(st.path.c_str(), &info) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return Error(fmt::format("transcript not found: {}", uuid));
    }
    return os_error(err);
  }
  st.mtime_secs = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  st.mtime_nanos = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  st.size = static_cast<std::uint64_t>(info.st_size);
  if (st.size > MAX_TRANSCRIPT_BYTES) {
    return Error(fmt::format(
        "transcript exceeds {} MB cap ({}); refusing full-parse to protect "
        "daemon memory",
        MAX_TRANSCRIPT_BYTES / (1024 * 1024), st.size));
  }
  return st;
}

namespace {

// A parser keeps buffers sized to the longest line it has seen; past this
// size they are dropped after the parse so that one huge line does not pin
// memory in every worker thread for the life of the daemon.
constexpr std::size_t kParserKeepCapacity = 4 * 1024 * 1024;

std::unique_ptr<od::parser>& thread_parser_slot() {
  thread_local std::unique_ptr<od::parser> parser;
  return parser;
}

od::parser& thread_parser() {
  auto& slot = thread_parser_slot();
  if (!slot) slot = std::make_unique<od::parser>();
  return *slot;
}

std::vector<Block>& block_scratch() {
  thread_local std::vector<Block> blocks;
  return blocks;
}

void trim_thread_parser() {
  auto& slot = thread_parser_slot();
  if (slot && slot->capacity() > kParserKeepCapacity) slot.reset();
  // Blocks of a record that was left half read must not stay with the
  // thread, nor the room a record with very many blocks needed.
  std::vector<Block>& scratch = block_scratch();
  scratch.clear();
  if (scratch.capacity() > 64) std::vector<Block>().swap(scratch);
}

// The raw JSON text of the value (whole object or array, or the token of a
// scalar), which consumes it.
bool raw_value_text(od::value value, std::string_view& raw) {
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type == od::json_type::object) {
    od::object obj;
    if (value.get_object().get(obj)) return false;
    return !obj.raw_json().get(raw);
  }
  if (type == od::json_type::array) {
    od::array arr;
    if (value.get_array().get(arr)) return false;
    return !arr.raw_json().get(raw);
  }
  raw = value.raw_json_token();
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' ||
                          raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return true;
}

// One element of message.content; views point into the line or into the
// parser's string buffer and live as long as the document.
struct ContentElement {
  std::optional<std::string_view> type;
  std::optional<std::string_view> text;
  std::optional<std::string_view> name;
  std::optional<std::string_view> content_raw;
  bool content_is_string = false;
  std::optional<std::string_view> input_raw;

  // Cheaper than assigning a fresh value, which clears all of the storage.
  void clear() {
    type.reset();
    text.reset();
    name.reset();
    content_raw.reset();
    content_is_string = false;
    input_raw.reset();
  }
};

enum class Outcome { ok, bad_line };

// Calls on_field(key, value) for the fields of `obj` in order until it
// returns false. False when a field cannot be read (the line is not JSON)
// or on_field stopped.
template <class OnField>
[[gnu::always_inline]] inline bool for_each_field(od::object& obj,
                                                OnField&& on_field) {
  for (auto field_result : obj) {
    od::field field;
    if (std::move(field_result).get(field)) return false;
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    if (!on_field(key, field.value())) return false;
  }
  return true;
}

// A field that should hold a string: its text, or nothing when it holds
// another type. False when the line turns out not to be JSON.
[[gnu::always_inline]] inline bool read_optional_string(
    od::value value, std::optional<std::string_view>& out) {
  std::string_view s;
  auto err = value.get_string().get(s);
  if (!err) {
    out = s;
    return true;
  }
  out.reset();
  return err == simdjson::INCORRECT_TYPE;
}

Outcome read_element(od::value value, ContentElement& el, bool& is_object) {
  od::json_type type;
  if (value.type().get(type)) return Outcome::bad_line;
  if (type != od::json_type::object) {
    is_object = false;
    return Outcome::ok;
  }
  is_object = true;
  od::object obj;
  if (value.get_object().get(obj)) return Outcome::bad_line;
  const bool read = for_each_field(obj, [&](std::string_view key, od::value v) {
    if (key == "type") return read_optional_string(v, el.type);
    if (key == "text") return read_optional_string(v, el.text);
    if (key == "name") return read_optional_string(v, el.name);
    if (key == "content" || key == "input") {
      od::json_type vt;
      if (v.type().get(vt)) return false;
      std::string_view raw;
      if (!raw_value_text(v, raw)) return false;
      if (key == "content") {
        el.content_raw = raw;
        el.content_is_string = vt == od::json_type::string;
      } else {
        el.input_raw = raw;
      }
    }
    return true;
  });
  return read ? Outcome::ok : Outcome::bad_line;
}

// Appends the blocks of one content element; false when the line turns out
// not to be JSON after all.
bool add_element_blocks(const ContentElement& el, std::vector<Block>& blocks) {
  if (!el.type) return true;
  if (*el.type == "tool_result") {
    if (!el.content_raw) {
      blocks.push_back(Block::make_tool_result("[result]"));
      return true;
    }
    auto summary = el.content_is_string
                       ? json_string_preview(*el.content_raw, 200)
                       : compact_json_preview(*el.content_raw, 200);
    if (!summary) return false;
    blocks.push_back(Block::make_tool_result(std::move(*summary)));
  } else if (*el.type == "tool_use") {
    std::string summary;
    if (el.input_raw) {
      auto preview = compact_json_preview(*el.input_raw, 200);
      if (!preview) return false;
      summary = std::move(*preview);
    }
    blocks.push_back(Block::make_tool_use(
        el.name ? std::string(*el.name) : "?", std::move(summary)));
  } else if (*el.type == "text") {
    if (el.text && !is_blank(*el.text)) {
      blocks.push_back(Block::make_text(std::string(*el.text)));
    }
  }
  return true;
}

struct MessageParts {
  std::optional<std::string_view> role;
  // Gathered in a buffer the thread reuses, then moved into a list of
  // exactly the right size: one allocation per turn.
  std::vector<Block>& blocks;
};

Outcome read_message(od::value value, MessageParts& msg) {
  msg.role.reset();
  msg.blocks.clear();
  od::json_type type;
  if (value.type().get(type)) return Outcome::bad_line;
  if (type != od::json_type::object) return Outcome::ok;
  od::object obj;
  if (value.get_object().get(obj)) return Outcome::bad_line;
  const bool read = for_each_field(obj, [&](std::string_view key, od::value v) {
    if (key == "role") return read_optional_string(v, msg.role);
    if (key != "content") return true;
    msg.blocks.clear();
    od::json_type ct;
    if (v.type().get(ct)) return false;
    if (ct == od::json_type::string) {
      std::string_view s;
      if (v.get_string().get(s)) return false;
      if (!is_blank(s)) msg.blocks.push_back(Block::make_text(std::string(s)));
    } else if (ct == od::json_type::array) {
      od::array arr;
      if (v.get_array().get(arr)) return false;
      ContentElement el;
      for (auto element_result : arr) {
        od::value element;
        if (std::move(element_result).get(element)) return false;
        el.clear();
        bool is_object = false;
        if (read_element(element, el, is_object) != Outcome::ok) return false;
        if (is_object && !add_element_blocks(el, msg.blocks)) return false;
      }
    }
    return true;
  });
  return read ? Outcome::ok : Outcome::bad_line;
}

// The turn of one line, if the line is a user or assistant record with
// something to show.
std::optional<Turn> parse_line(od::parser& parser, std::string_view line) {
  od::document doc;
  if (parser.iterate(line.data(), line.size(), line.size() + LineReader::kPadding)
          .get(doc)) {
    return std::nullopt;
  }
  od::object obj;
  if (doc.get_object().get(obj)) return std::nullopt;
  std::optional<std::string_view> type, timestamp, source;
  std::vector<Block>& scratch = block_scratch();
  scratch.clear();
  MessageParts msg{std::nullopt, scratch};
  const bool read = for_each_field(obj, [&](std::string_view key, od::value v) {
    if (key == "type") {
      std::string_view s;
      if (v.get_string().get(s)) return false;
      // Most bytes of a transcript sit in records of other types; leave
      // them as soon as their type is known.
      if (s != "user" && s != "assistant") return false;
      type = s;
      return true;
    }
    if (key == "timestamp") return read_optional_string(v, timestamp);
    if (key == "source") return read_optional_string(v, source);
    if (key == "message") return read_message(v, msg) == Outcome::ok;
    return true;
  });
  if (!read) return std::nullopt;
  // Anything after the record makes the line something other than JSON.
  if (!doc.current_location().error()) return std::nullopt;
  if (!type || msg.blocks.empty()) return std::nullopt;
  Turn turn;
  turn.role = std::string(msg.role ? *msg.role : *type);
  if (timestamp) turn.timestamp = std::string(*timestamp);
  if (source) turn.source = std::string(*source);
  turn.blocks.assign(std::make_move_iterator(msg.blocks.begin()),
                     std::make_move_iterator(msg.blocks.end()));
  msg.blocks.clear();
  return turn;
}

// Grows the turn list to what the whole file will likely need, judged by
// the turns per byte so far, so that a large transcript is moved a couple
// of times rather than once per doubling.
void reserve_for_whole_file(std::vector<Turn>& turns, std::uint64_t offset,
                            std::uint64_t file_size) {
  const std::size_t n = turns.size();
  std::size_t want = n + n / 4 + 16;
  if (offset > 0 && file_size > offset) {
    const double per_byte = static_cast<double>(n) / static_cast<double>(offset);
    const auto expected = static_cast<std::size_t>(
        per_byte * static_cast<double>(file_size) * 1.05) + 16;
    want = std::max(want, expected);
  }
  turns.reserve(want);
}

}  // namespace

Result<std::vector<Turn>> parse_transcript(const std::string& path) {
  auto reader = LineReader::open(path);
  if (!reader) return reader.error();
  od::parser& parser = thread_parser();
  std::vector<Turn> turns;
  std::string_view line;
  while (true) {
    auto more = (*reader)->next(line);
    if (!more) {
      trim_thread_parser();
      return Error::wrap(fmt::format("read transcript {}", path), more.error());
    }
    if (!*more) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto turn = parse_line(parser, line);
    if (!turn) continue;
    if (turns.size() == turns.capacity()) {
      reserve_for_whole_file(turns, (*reader)->offset(),
                             (*reader)->size_at_open());
    }
    turns.push_back(std::move(*turn));
  }
  trim_thread_parser();
  return turns;
}

}  // namespace vorda
