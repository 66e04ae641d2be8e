/*
 * Sorts transcript records into kinds and takes apart the CLI's notes and API error records.
 * classify_record decides from the record type and flags, handing user text to classify_user_text,
 * which tries the note forms in a fixed order. The JSON helpers answer a shared null or nothing
 * for absent members, so nested lookups chain without checks.
 */
#include "transcripts/record_kind.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text_util.h"
#include "transcripts/cli_notes.h"
#include "transcripts/text_preview.h"

namespace vorda {
namespace {

constexpr std::string_view kNotificationOpen = "<task-notification>";
constexpr std::string_view kLaunched = "agentId: ";
// The launch answer is a couple of lines; a long output is not searched.
constexpr std::size_t kLaunchSearchBytes = 512;
constexpr std::size_t kApiErrorChars = 200;

// The text between <name> and </name>, the first such element.
std::optional<std::string_view> element(std::string_view text, std::string_view name) {
  // Takes the first opening tag and the first closing tag after it, with no nesting: in
  // "<a>x<a>y</a></a>" the element a is "x<a>y".
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  const std::size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

bool starts_like_cli_note(std::string_view t) {
  return !t.empty() && (t.front() == '<' || t.front() == '[');
}

// A string member, or a number written out; nothing otherwise.
std::optional<std::string> scalar_text(const nlohmann::json& obj, const char* key) {
  // A blank string counts as missing, though a non-blank one is returned untrimmed; an integer
  // comes back in decimal ("429"), while floats, booleans and other types give nothing.
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_string()) {
    std::string s = it->get<std::string>();
    if (trim(s).empty()) return std::nullopt;
    return s;
  }
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return std::nullopt;
}

const nlohmann::json& member(const nlohmann::json& obj, const char* key) {
  // A missing member or a non-object yields this static null, so member(member(e, "error"),
  // "error") needs no check.
  static const nlohmann::json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// The API's own message inside a text like `429 {"type":"error","error":
// {"type":"rate_limit_error","message":"…"}}`, when there is one.
std::optional<std::string> embedded_message(std::string_view text) {
  // The JSON must start at the first '{' and run to the end of the text; if parsing fails there is
  // nothing. error.message is preferred over a top-level message.
  const std::size_t brace = text.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  auto body = nlohmann::json::parse(text.substr(brace), nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  if (auto m = scalar_text(member(body, "error"), "message")) return m;
  return scalar_text(body, "message");
}

}  // namespace

std::optional<std::string_view> interruption_note(std::string_view text) {
  // Trimmed first, so surrounding blanks are allowed, but a second line rules it out.
  const std::string_view t = trim(text);
  if (t.starts_with("[Request interrupted") && t.ends_with(']') &&
      t.find('\n') == std::string_view::npos) {
    return t;
  }
  return std::nullopt;
}

bool is_interruption_note(std::string_view text) {
  return interruption_note(text).has_value();
}

RecordKind classify_user_text(std::string_view text) {
  const std::string_view t = trim(text);
  // The CLI's notes all start with a tag or a bracket; a prompt rarely
  // does, and is then passed quickly.
  if (!starts_like_cli_note(t)) return RecordKind::prompt;
  // Order matters: a text matching several tests gets the first kind, and anything starting with
  // '<' or '[' that matches none is still a prompt.
  if (t.starts_with(kNotificationOpen)) return RecordKind::task_notification;
  if (slash_command_line(t)) return RecordKind::slash_command;
  if (local_command_output(t)) return RecordKind::command_output;
  if (is_interruption_note(t)) return RecordKind::interrupt_note;
  return RecordKind::prompt;
}

RecordKind classify_record(const RecordFacts& r) {
  const std::string_view type = r.type;
  if (type == "user") {
    if (r.is_meta) return RecordKind::skip;
    if (r.is_compact_summary) return RecordKind::compact_summary;
    if (r.only_tool_results) return RecordKind::tool_result;
    return classify_user_text(r.text);
  }
  if (type == "assistant") {
    if (r.is_meta || r.model == "<synthetic>") return RecordKind::skip;
    return RecordKind::answer;
  }
  if (type == "system") {
    if (r.subtype == "compact_boundary") return RecordKind::compact_boundary;
    if (r.subtype == "api_error") return RecordKind::api_error;
    // A local_command record is kept only when its text reads as a slash command or its output;
    // any other text, a prompt for instance, is skipped.
    if (r.subtype == "local_command") {
      const RecordKind k = classify_user_text(r.text);
      return k == RecordKind::slash_command || k == RecordKind::command_output
                 ? k
                 : RecordKind::skip;
    }
    return RecordKind::skip;
  }
  if (type == "queue-operation") {
    if (r.operation == "enqueue") {
      // An enqueued text is a queued prompt unless it is a task notification; a blank one is
      // skipped.
      if (is_blank(r.text)) return RecordKind::skip;
      return trim(r.text).starts_with(kNotificationOpen) ? RecordKind::task_notification
                                                         : RecordKind::queued_prompt;
    }
    // Taken to be sent: at the end of a turn (dequeue, then a user record
    // with the text) or in the middle of one (remove, handed to the model
    // with a tool result, no user record).
    if (r.operation == "dequeue" || r.operation == "remove") {
      return RecordKind::queue_delivered;
    }
    if (r.operation == "popAll") return RecordKind::withdrawn_prompts;
    return RecordKind::skip;
  }
  if (type == "ai-title" || type == "summary") return RecordKind::title;
  return RecordKind::skip;
}

std::optional<TaskNotification> task_notification(std::string_view text) {
  const std::string_view t = trim(text);
  if (!t.starts_with(kNotificationOpen)) return std::nullopt;
  TaskNotification n;
  if (auto v = element(t, "task-id")) n.task_id = std::string(trim(*v));
  if (auto v = element(t, "status")) n.status = std::string(trim(*v));
  if (auto v = element(t, "summary")) n.summary = std::string(trim(*v));
  if (auto v = element(t, "result")) {
    n.output = std::string(trim(*v));
  } else {
    // No result element: what stands around the notification is the output.
    std::string rest;
    // Without a closing tag the output stays empty; otherwise it is what follows the tag, so
    // "<task-notification>…</task-notification>\nDone" gives "Done".
    const std::size_t end = t.find("</task-notification>");
    if (end != std::string_view::npos) {
      rest = std::string(trim(t.substr(end + std::string_view("</task-notification>").size())));
    }
    n.output = std::move(rest);
  }
  return n;
}

std::optional<std::string_view> launched_agent_id(std::string_view result_text) {
  // Both the launch phrase and "agentId: " must fall within the first 512 bytes, and the id is cut
  // at that limit too.
  const std::string_view head = result_text.substr(0, kLaunchSearchBytes);
  if (head.find("agent launched") == std::string_view::npos &&
      head.find("Agent launched") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t at = head.find(kLaunched);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view id = head.substr(at + kLaunched.size());
  std::size_t len = 0;
  // The id runs over letters, digits, '_' and '-', at most 64 of them: "agentId: a1-b2 (bg)" gives
  // "a1-b2".
  while (len < id.size() && len < 64) {
    const char c = id[len];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) break;
    ++len;
  }
  if (len == 0) return std::nullopt;
  return id.substr(0, len);
}

std::string api_error_line(std::string_view cause_raw, std::string_view error_raw,
                           std::string_view content) {
  const nlohmann::json none;
  // Empty input gives null and unparsable input a discarded value; neither is an object, so every
  // lookup on them yields nothing.
  const nlohmann::json cause =
      cause_raw.empty() ? none : nlohmann::json::parse(cause_raw, nullptr, false);
  const nlohmann::json error =
      error_raw.empty() ? none : nlohmann::json::parse(error_raw, nullptr, false);
  std::optional<std::string> status = scalar_text(cause, "status");
  if (!status) status = scalar_text(error, "status");
  // The message is sought in cause, then error, then error.error, then error.error.error; a JSON
  // body inside it is then replaced by that body's own message.
  std::optional<std::string> message = scalar_text(cause, "message");
  if (!message) message = scalar_text(error, "message");
  if (!message) message = scalar_text(member(error, "error"), "message");
  if (!message) message = scalar_text(member(member(error, "error"), "error"), "message");
  if (message) {
    if (auto inner = embedded_message(*message)) message = inner;
  }
  std::optional<std::string> code = scalar_text(cause, "code");
  if (!code) code = scalar_text(error, "code");
  if (!code) code = scalar_text(member(cause, "cause"), "code");
  if (!code) code = scalar_text(member(error, "cause"), "code");
  std::string line;
  const std::optional<std::string>& what = message ? message : code;
  // The status leads unless the text already starts with it: status 429 with message "Rate
  // limited" gives "429 Rate limited", while "429 Too Many Requests" stays as it is.
  if (status && !(what && what->starts_with(*status))) line = *status;
  if (what) {
    if (!line.empty()) line += ' ';
    line += *what;
  }
  // With no status, message or code, the record's own content is used unless blank.
  if (line.empty() && !is_blank(content)) line = std::string(content);
  return preview_line(line, kApiErrorChars);
}

}  // namespace vorda
