#include "transcripts/transcript_record.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "transcripts/content_elements.h"
#include "transcripts/json_key.h"
#include "transcripts/json_preview.h"
#include "transcripts/line_reader.h"
#include "transcripts/ondemand_fields.h"
#include "transcripts/record_kind.h"
#include "transcripts/text_preview.h"
#include "transcripts/tool_input.h"
#include "transcripts/tool_output.h"

namespace vorda {

namespace od = simdjson::ondemand;

namespace {

std::atomic<bool> g_usage_reading{true};

// A count in message.usage: a whole number, else 0 (a missing field stays
// 0 too).
bool read_count(od::value value, std::uint64_t& out) {
  std::uint64_t n = 0;
  // A negative, fractional or huge number, or another type, is 0; a value
  // that is not JSON at all fails the line when the next field is read.
  out = value.get_uint64().get(n) ? 0 : n;
  return true;
}

bool read_usage(od::value value, TranscriptRecord& record) {
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type != od::json_type::object) return true;
  od::object obj;
  if (value.get_object().get(obj)) return false;
  record.has_usage = true;
  RequestTokens& t = record.usage;
  return for_each_field(obj, [&](std::string_view key, od::value v) {
    switch (key.size()) {
      case 12:
        if (key_is(key, "input_tokens")) return read_count(v, t.input);
        break;
      case 13:
        if (key_is(key, "output_tokens")) return read_count(v, t.output);
        break;
      case 23:
        if (key_is(key, "cache_read_input_tokens")) return read_count(v, t.cache_read);
        break;
      case 27:
        if (key_is(key, "cache_creation_input_tokens")) {
          return read_count(v, t.cache_creation);
        }
        break;
      default:
        break;
    }
    return true;
  });
}

// A field that should hold a boolean: true only when it holds true.
bool read_flag(od::value value, bool& out) {
  bool b = false;
  auto err = value.get_bool().get(b);
  out = !err && b;
  return !err || err == simdjson::INCORRECT_TYPE;
}

// The sub-agent prompt of a Task tool's input (a small object).
std::string task_prompt(std::string_view input_raw) {
  auto input = nlohmann::json::parse(input_raw, nullptr, false);
  if (!input.is_object()) return {};
  auto prompt = input.find("prompt");
  if (prompt == input.end() || !prompt->is_string()) return {};
  return prompt->get<std::string>();
}

// The tools whose calls run a sub-agent with a transcript of its own.
bool starts_subagent(std::string_view tool) {
  return tool == "Task" || tool == "Agent" || tool == "Workflow";
}

std::string_view attachment_media(std::string_view type,
                                  const std::optional<std::string_view>& media_type) {
  if (key_is(type, "image")) return "image";
  if (media_type == "application/pdf") return "pdf";
  return "file";
}

// Appends the blocks of one content element; false when the line turns out
// not to be JSON after all.
bool add_element_blocks(const ContentElement& el, TranscriptRecord& record) {
  if (!el.type) return true;
  std::vector<Block>& blocks = *record.blocks;
  const std::string_view type = *el.type;
  if (key_is(type, "text")) {
    if (el.text && !is_blank(*el.text)) {
      blocks.push_back(Block::make_text(std::string(*el.text)));
    }
  } else if (key_is(type, "tool_use")) {
    const std::string_view name = el.name ? *el.name : std::string_view("?");
    std::string summary;
    std::uint64_t full_length = 0;
    if (el.input_raw) {
      auto view = view_tool_input(name, *el.input_raw, kToolSummaryChars);
      if (!view) return false;
      summary = std::move(view->summary);
      full_length = view->full_length;
    }
    Block b = Block::make_tool_use(std::string(name), std::move(summary));
    b.full_length = full_length;
    if (el.id) b.id = std::string(*el.id);
    if (starts_subagent(b.name) && el.input_raw) {
      record.tasks->push_back({blocks.size(), task_prompt(*el.input_raw)});
    }
    blocks.push_back(std::move(b));
  } else if (key_is(type, "tool_result")) {
    Block b;
    b.kind = Block::Kind::tool_result;
    if (el.tool_use_id) b.id = std::string(*el.tool_use_id);
    b.is_error = el.is_error;
    switch (el.content_form) {
      case ContentElement::ContentForm::absent:
        b.summary = "[result]";
        break;
      case ContentElement::ContentForm::text: {
        if (auto agent = launched_agent_id(el.content_text)) b.agent_id = std::string(*agent);
        ToolOutputView view = view_tool_output(el.content_text);
        b.summary = std::move(view.summary);
        b.text = std::move(view.preview);
        b.full_length = view.full_length;
        break;
      }
      case ContentElement::ContentForm::other: {
        auto summary = compact_json_preview(el.content_raw, kToolSummaryChars);
        if (!summary) return false;
        b.summary = std::move(*summary);
        break;
      }
    }
    blocks.push_back(std::move(b));
  } else if (key_is(type, "thinking")) {
    // The signature that comes with it is never kept.
    if (el.thinking && !is_blank(*el.thinking)) {
      blocks.push_back(Block::make_thinking(std::string(*el.thinking)));
    }
  } else if (key_is(type, "image") || key_is(type, "document")) {
    // The data itself (base64, often megabytes) is never kept.
    blocks.push_back(Block::make_attachment(
        std::string(attachment_media(type, el.media_type)),
        el.media_type ? std::string(*el.media_type) : std::string()));
  }
  return true;
}

bool read_message(od::value value, TranscriptRecord& record) {
  record.blocks->clear();
  record.tasks->clear();
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type != od::json_type::object) return true;
  od::object obj;
  if (value.get_object().get(obj)) return false;
  return for_each_field(obj, [&](std::string_view key, od::value v) {
    if (key_is(key, "role")) return read_optional_string(v, record.role);
    if (key_is(key, "id")) return read_optional_string(v, record.message_id);
    if (key_is(key, "model")) return read_optional_string(v, record.model);
    if (key_is(key, "usage")) {
      return !g_usage_reading.load(std::memory_order_relaxed) || read_usage(v, record);
    }
    if (key != "content" || record.usage_only) return true;
    record.blocks->clear();
    record.tasks->clear();
    od::json_type ct;
    if (v.type().get(ct)) return false;
    if (ct == od::json_type::string) {
      std::string_view s;
      if (v.get_string().get(s)) return false;
      if (!is_blank(s)) record.blocks->push_back(Block::make_text(std::string(s)));
    } else if (ct == od::json_type::array) {
      od::array arr;
      if (v.get_array().get(arr)) return false;
      ContentElement el;
      std::string& join = *record.join;
      for (auto element_result : arr) {
        od::value element;
        if (std::move(element_result).get(element)) return false;
        el.clear();
        bool is_object = false;
        if (!read_content_element(element, el, is_object, join)) return false;
        if (is_object && !add_element_blocks(el, record)) return false;
      }
    }
    return true;
  });
}

bool is_wanted_type(std::string_view type) {
  return key_is(type, "user") || key_is(type, "assistant") || key_is(type, "system") ||
         key_is(type, "queue-operation") || key_is(type, "ai-title") ||
         key_is(type, "summary");
}

}  // namespace

void TranscriptRecord::clear() {
  type.reset();
  timestamp.reset();
  source.reset();
  uuid.reset();
  parent_uuid.reset();
  agent_id.reset();
  result_agent_id.reset();
  subtype.reset();
  operation.reset();
  content.reset();
  title.reset();
  cause_raw = {};
  error_raw = {};
  is_sidechain = false;
  is_meta = false;
  is_compact_summary = false;
  role.reset();
  message_id.reset();
  model.reset();
  has_usage = false;
  usage = {};
  usage_only = false;
  blocks->clear();
  tasks->clear();
}

bool read_transcript_record(od::parser& parser, std::string_view line,
                            bool keep_sidechains, TranscriptRecord& record) {
  record.clear();
  od::document doc;
  if (parser.iterate(line.data(), line.size(), line.size() + LineReader::kPadding)
          .get(doc)) {
    return false;
  }
  od::object obj;
  if (doc.get_object().get(obj)) return false;
  // Whether the record has a parent; what it is matters only with
  // sidechains.
  bool parent_seen = false;
  bool has_parent = false;
  const bool read = for_each_field(obj, [&](std::string_view key, od::value v) {
    switch (key.size()) {
      case 4:
        if (key_is(key, "type")) {
          std::string_view s;
          if (v.get_string().get(s)) return false;
          // Most bytes of a transcript sit in records of other types; leave
          // them as soon as their type is known.
          if (!is_wanted_type(s)) return false;
          // Of a sub-agent's record read for its usage, only a reply's
          // counts.
          if (record.usage_only && !key_is(s, "assistant")) return false;
          record.type = s;
          return true;
        }
        if (key_is(key, "uuid")) {
          return !keep_sidechains || read_optional_string(v, record.uuid);
        }
        break;
      case 5:
        if (key_is(key, "title")) return read_optional_string(v, record.title);
        if (key_is(key, "cause")) return raw_value_text(v, record.cause_raw);
        if (key_is(key, "error")) return raw_value_text(v, record.error_raw);
        break;
      case 6:
        if (key_is(key, "source")) return read_optional_string(v, record.source);
        if (key_is(key, "isMeta")) return read_flag(v, record.is_meta);
        break;
      case 7:
        if (key_is(key, "message")) return read_message(v, record);
        if (key_is(key, "subtype")) return read_optional_string(v, record.subtype);
        if (key_is(key, "content")) return read_optional_string(v, record.content);
        if (key_is(key, "aiTitle") || key_is(key, "summary")) {
          return read_optional_string(v, record.title);
        }
        if (key_is(key, "agentId")) {
          if (!read_optional_string(v, record.agent_id)) return false;
          // A sub-agent's own file, or a record of one: its agent is known
          // from the record, nothing but its usage is needed by the main
          // turns.
          if (!keep_sidechains && record.agent_id) {
            if (!g_usage_reading.load(std::memory_order_relaxed)) return false;
            record.usage_only = true;
          }
          return true;
        }
        break;
      case 9:
        if (key_is(key, "timestamp")) return read_optional_string(v, record.timestamp);
        if (key_is(key, "operation")) return read_optional_string(v, record.operation);
        break;
      case 10:
        if (key_is(key, "parentUuid")) {
          parent_seen = true;
          if (keep_sidechains) {
            if (!read_optional_string(v, record.parent_uuid)) return false;
            has_parent = record.parent_uuid.has_value();
            return true;
          }
          bool is_null = false;
          if (v.is_null().get(is_null)) return false;
          has_parent = !is_null;
          return true;
        }
        break;
      case 11:
        if (key_is(key, "isSidechain")) {
          if (!read_flag(v, record.is_sidechain)) return false;
          // Of a sub-agent's records only the first prompt, which has no
          // parent, matters to the turns when sidechains are left out; the
          // others only for their usage.
          if (!keep_sidechains && record.is_sidechain && parent_seen && has_parent) {
            if (!g_usage_reading.load(std::memory_order_relaxed)) return false;
            record.usage_only = true;
          }
          return true;
        }
        break;
      case 13:
        if (key_is(key, "toolUseResult")) {
          // toolUseResult: only an object's agentId is needed; a string or
          // an array (other tools' results) is passed over.
          return read_string_member(v, "agentId", record.result_agent_id);
        }
        break;
      case 16:
        if (key_is(key, "isCompactSummary")) return read_flag(v, record.is_compact_summary);
        break;
      default:
        break;
    }
    return true;
  });
  if (!read) return false;
  // Anything after the record makes the line something other than JSON.
  if (!doc.current_location().error()) return false;
  return record.type.has_value();
}

void set_usage_reading(bool on) { g_usage_reading.store(on, std::memory_order_relaxed); }

}  // namespace vorda
