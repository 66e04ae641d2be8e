// One transcript line read into what the conversation needs of it: the
// record's own fields and the blocks of its message, in one pass with
// simdjson On-Demand. The turn builder (turn_builder.h) decides what the
// record becomes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "transcripts/transcript_reader.h"
#include "transcripts/usage.h"

namespace vorda {

// A tool_use that starts a sub-agent (Task, Agent, Workflow) among a
// record's blocks: the sub-agent's prompt, by which an older CLI's sidechain
// records are matched to it.
struct TaskCall {
  std::size_t block = 0;
  std::string prompt;
};

// Views point into the line or the parser's buffers and live until the
// next line is read. The pointers are buffers the caller owns and reuses.
struct TranscriptRecord {
  std::optional<std::string_view> type;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> source;
  // uuid and parentUuid are read only with sidechains, where the records of
  // a sub-agent find their agent through them.
  std::optional<std::string_view> uuid;
  std::optional<std::string_view> parent_uuid;
  std::optional<std::string_view> agent_id;         // agentId
  std::optional<std::string_view> result_agent_id;  // toolUseResult.agentId
  std::optional<std::string_view> subtype;          // system records
  std::optional<std::string_view> operation;        // queue-operation records
  std::optional<std::string_view> content;  // a string at the record's top level
  // ai-title and summary records: aiTitle (earlier CLIs: title), summary.
  std::optional<std::string_view> title;
  // api_error records: the raw JSON of `cause` and `error`, empty when absent.
  std::string_view cause_raw;
  std::string_view error_raw;
  bool is_sidechain = false;
  bool is_meta = false;
  bool is_compact_summary = false;
  // message.role, message.id and message.model.
  std::optional<std::string_view> role;
  std::optional<std::string_view> message_id;
  std::optional<std::string_view> model;
  // message.usage, when the message has one.
  bool has_usage = false;
  RequestTokens usage;
  // A sub-agent's record read only for its usage: sidechains are left out,
  // and nothing else of it is needed (its blocks are not read).
  bool usage_only = false;
  std::vector<Block>* blocks = nullptr;
  std::vector<TaskCall>* tasks = nullptr;
  std::string* join = nullptr;  // for a tool result's text blocks

  void clear();
};

// Reads `line` (followed by LineReader::kPadding readable bytes) into
// `record`. False when the line is not JSON, or is a record no turn comes
// from: one of another type, or, unless `keep_sidechains`, a sub-agent's
// record that is not the first prompt of its sub-agent (such records are
// left as soon as that is known).
bool read_transcript_record(simdjson::ondemand::parser& parser,
                            std::string_view line, bool keep_sidechains,
                            TranscriptRecord& record);

// Whether message.usage is read (on unless switched off): the parse
// benchmark measures what reading it costs by comparing both in one run.
void set_usage_reading(bool on);

}  // namespace vorda
