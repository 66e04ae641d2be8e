#include "activity/transcript_activity.h"

#include <algorithm>
#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.h"
#include "file_io.h"
#include "text_util.h"
#include "transcripts/record_kind.h"

namespace vorda {
namespace {

using Kind = TranscriptStep::Kind;

// What the CLI answers a tool call with when the user turns it down or
// stops it.
constexpr std::string_view kRefusalPrefix =
    "The user doesn't want to proceed with this tool use";

bool is_refusal(std::string_view text) {
  return trim(text).starts_with(kRefusalPrefix);
}

Kind user_text_kind(std::string_view text) {
  return is_interruption_note(text) ? Kind::kInterrupt : Kind::kPrompt;
}

std::optional<Timestamp> parse_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Timestamp::parse_rfc3339(*text);
}

// The step of one record, or nothing for records that say nothing about
// whose turn it is (other types, meta records, empty or thinking-only
// content).
// The text of a tool_result's content: a string, or its first text block.
std::string_view result_text(simdjson::dom::element part) {
  simdjson::dom::element content;
  if (part["content"].get(content) != simdjson::SUCCESS) return {};
  std::string_view text;
  if (content.get_string().get(text) == simdjson::SUCCESS) return text;
  simdjson::dom::array blocks;
  if (content.get_array().get(blocks) != simdjson::SUCCESS) return {};
  for (simdjson::dom::element block : blocks) {
    if (block["text"].get_string().get(text) == simdjson::SUCCESS) return text;
  }
  return {};
}

// What an api_error record says failed: its text, else its cause's
// message or code.
std::string api_error_text(simdjson::dom::object record) {
  std::string_view text;
  if (record["content"].get_string().get(text) == simdjson::SUCCESS &&
      !trim(text).empty()) {
    return std::string(trim(text).substr(0, 200));
  }
  for (const char* key : {"message", "code"}) {
    if (record["cause"][key].get_string().get(text) == simdjson::SUCCESS &&
        !trim(text).empty()) {
      return "API error: " + std::string(trim(text).substr(0, 200));
    }
  }
  return "API error";
}

std::optional<TranscriptStep> step_of_record(simdjson::dom::object record) {
  std::string_view type;
  if (record["type"].get_string().get(type) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  if (type == "system") {
    std::string_view subtype;
    if (record["subtype"].get_string().get(subtype) != simdjson::SUCCESS ||
        subtype != "api_error") {
      return std::nullopt;
    }
    TranscriptStep step;
    step.kind = Kind::kApiError;
    std::string_view when;
    if (record["timestamp"].get_string().get(when) == simdjson::SUCCESS) {
      step.at = Timestamp::parse_rfc3339(when);
    }
    step.reason = api_error_text(record);
    return step;
  }
  if (type != "user" && type != "assistant") return std::nullopt;
  bool meta = false;
  if (record["isMeta"].get_bool().get(meta) == simdjson::SUCCESS && meta) {
    return std::nullopt;
  }
  // A sub-agent's records say nothing about the main conversation.
  bool sidechain = false;
  if ((record["isSidechain"].get_bool().get(sidechain) == simdjson::SUCCESS &&
       sidechain) ||
      record["agentId"].error() == simdjson::SUCCESS) {
    return std::nullopt;
  }
  const bool user = type == "user";
  TranscriptStep step;
  std::string_view when;
  if (record["timestamp"].get_string().get(when) == simdjson::SUCCESS) {
    step.at = Timestamp::parse_rfc3339(when);
  }
  simdjson::dom::element content;
  if (record["message"]["content"].get(content) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::string> stop_reason;
  std::string_view stop;
  if (record["message"]["stop_reason"].get_string().get(stop) ==
      simdjson::SUCCESS) {
    stop_reason = std::string(stop);
  }
  std::string_view text;
  if (content.get_string().get(text) == simdjson::SUCCESS) {
    if (trim(text).empty()) return std::nullopt;
    // Slash commands and their output are the CLI's own bookkeeping.
    if (user && (trim(text).starts_with("<command-") ||
                 trim(text).starts_with("<local-command-"))) {
      return std::nullopt;
    }
    step.kind = user ? user_text_kind(text) : Kind::kAnswer;
    if (!user) step.reason = stop_reason;
    return step;
  }
  simdjson::dom::array parts;
  if (content.get_array().get(parts) != simdjson::SUCCESS) return std::nullopt;
  std::optional<TranscriptStep> last;
  for (simdjson::dom::element part : parts) {
    std::string_view part_type;
    if (part["type"].get_string().get(part_type) != simdjson::SUCCESS) {
      continue;
    }
    if (part_type == "tool_result") {
      bool error = false;
      const bool refused =
          part["is_error"].get_bool().get(error) == simdjson::SUCCESS &&
          error && is_refusal(result_text(part));
      step.kind = refused ? Kind::kRefused : Kind::kToolResult;
      step.tool.reset();
      step.reason.reset();
    } else if (part_type == "tool_use") {
      std::string_view name;
      step.kind = Kind::kToolUse;
      step.tool = part["name"].get_string().get(name) == simdjson::SUCCESS
                      ? std::optional<std::string>(name)
                      : std::nullopt;
    } else if (part_type == "text") {
      if (part["text"].get_string().get(text) != simdjson::SUCCESS ||
          trim(text).empty()) {
        continue;
      }
      step.kind = user ? user_text_kind(text) : Kind::kAnswer;
      step.tool.reset();
      step.reason.reset();
      if (!user) step.reason = stop_reason;
    } else {
      continue;  // thinking, images: nothing about whose turn it is
    }
    last = step;
  }
  return last;
}

}  // namespace

std::optional<Activity> activity_from_transcript(
    const std::vector<TranscriptStep>& steps) {
  if (steps.empty()) return std::nullopt;
  const TranscriptStep& last = steps.back();
  Activity activity;
  activity.source = ActivitySource::kTranscript;
  const bool more_to_come =
      last.kind == Kind::kAnswer && last.reason == "tool_use";
  if ((last.kind == Kind::kAnswer && !more_to_come) ||
      last.kind == Kind::kInterrupt || last.kind == Kind::kRefused ||
      last.kind == Kind::kApiError) {
    activity.state = ActivityState::kWaiting;
    activity.since = last.at;
    if (last.kind == Kind::kApiError) activity.detail = last.reason;
    return activity;
  }
  activity.state = ActivityState::kWorking;
  if (last.kind == Kind::kToolUse) activity.detail = last.tool;
  activity.since = last.at;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->kind == Kind::kPrompt) {
      activity.since = it->at;
      break;
    }
    if (it->kind == Kind::kInterrupt) break;
  }
  return activity;
}

std::optional<Activity> turn_end_from_transcript(
    const std::vector<TranscriptStep>& steps, const Timestamp& now) {
  if (steps.empty() || !steps.back().at) return std::nullopt;
  const TranscriptStep& last = steps.back();
  switch (last.kind) {
    case Kind::kInterrupt:
    case Kind::kRefused:
    case Kind::kApiError:
      break;
    case Kind::kAnswer:
      if (last.reason == "tool_use") return std::nullopt;
      // Text written before a tool call is a record of its own; without a
      // stop_reason only time tells it from the turn's last words.
      if (!last.reason && now.time - last.at->time < kAnswerSettle) {
        return std::nullopt;
      }
      break;
    case Kind::kPrompt:
    case Kind::kToolResult:
    case Kind::kToolUse:
      return std::nullopt;
  }
  Activity activity;
  activity.state = ActivityState::kWaiting;
  activity.source = ActivitySource::kTranscript;
  activity.since = last.at;
  if (last.kind == Kind::kApiError) activity.detail = last.reason;
  return activity;
}

namespace {

// The step of one turn, or nothing when it says nothing about whose turn
// it is: a sub-agent's turns, commands and compaction notes, and turns of
// thinking or attachments alone.
std::optional<TranscriptStep> step_of_turn(const Turn& turn) {
  if (turn.sidechain || turn.kind == Turn::Kind::command ||
      turn.kind == Turn::Kind::compact) {
    return std::nullopt;
  }
  TranscriptStep step;
  step.at = parse_time(turn.timestamp);
  if (turn.kind == Turn::Kind::interrupted) {
    step.kind = Kind::kInterrupt;
    return step;
  }
  if (turn.kind == Turn::Kind::queued) {
    step.kind = Kind::kPrompt;
    return step;
  }
  // The last block that tells whose turn it is.
  const Block* last = nullptr;
  for (auto it = turn.blocks.rbegin(); it != turn.blocks.rend(); ++it) {
    if (it->kind != Block::Kind::thinking &&
        it->kind != Block::Kind::attachment) {
      last = &*it;
      break;
    }
  }
  if (last == nullptr) return std::nullopt;
  switch (last->kind) {
    case Block::Kind::tool_result:
      step.kind = last->is_error && (is_refusal(last->text) ||
                                     is_refusal(last->summary))
                      ? Kind::kRefused
                      : Kind::kToolResult;
      break;
    case Block::Kind::tool_use:
      step.kind = Kind::kToolUse;
      step.tool = last->name;
      break;
    case Block::Kind::text:
    case Block::Kind::thinking:
    case Block::Kind::attachment:
      step.kind = turn.role == "user" ? user_text_kind(last->text) : Kind::kAnswer;
      break;
    // The CLI's own notices: task reports and API errors.
    case Block::Kind::notification:
    case Block::Kind::api_error:
      return std::nullopt;
  }
  return step;
}

}  // namespace

std::vector<TranscriptStep> steps_from_turns(const std::vector<Turn>& turns) {
  // Walked from the end: activity_from_transcript looks no further back
  // than the latest prompt or interruption, and the session list asks on
  // every poll, whatever the conversation's length.
  std::vector<TranscriptStep> steps;
  for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
    auto step = step_of_turn(*it);
    if (!step) continue;
    const bool opens_exchange =
        step->kind == Kind::kPrompt || step->kind == Kind::kInterrupt;
    steps.push_back(std::move(*step));
    if (opens_exchange) break;
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

std::vector<TranscriptStep> steps_from_jsonl(std::string_view text) {
  std::vector<TranscriptStep> steps;
  simdjson::dom::parser parser;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // still being written
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    simdjson::dom::object record;
    if (parser.parse(line.data(), line.size()).get(record) !=
        simdjson::SUCCESS) {
      continue;
    }
    if (auto step = step_of_record(record)) steps.push_back(std::move(*step));
  }
  return steps;
}

Result<std::string> read_transcript_tail(const std::string& uuid,
                                         std::size_t max_bytes) {
  auto stat = stat_transcript(uuid);
  if (!stat) return stat.error();
  auto opened = open_regular_file(AT_FDCWD, stat->path);
  if (!opened) return opened.error();
  Fd fd = std::move(*opened);
  const std::uint64_t start =
      stat->size > max_bytes ? stat->size - max_bytes : 0;
  if (start > 0 && ::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) {
    return os_error(errno);
  }
  auto text = read_all(fd.get(), max_bytes);
  if (!text) return text.error();
  if (start > 0) {
    // The first line is cut; the steps start at the next one.
    const std::size_t first = text->find('\n');
    text->erase(0, first == std::string::npos ? text->size() : first + 1);
  }
  return text;
}

}  // namespace vorda
