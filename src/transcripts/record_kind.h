// What one transcript record is, decided in one place: the conversation
// reader, the thread listing's previews and the activity fallback all ask
// here, so a record the CLI writes in a new way is taught once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorda {

enum class RecordKind : std::uint8_t {
  skip,              // nothing to show: bookkeeping, meta records, blank text
  prompt,            // what a person typed
  answer,            // the assistant's reply
  tool_result,       // a user record holding only tool results
  slash_command,     // "/name args" typed, or run as a local command
  command_output,    // what a local command printed
  interrupt_note,    // "[Request interrupted by user…]"
  task_notification, // a background task finished: id, status, its output
  queued_prompt,     // typed while the assistant was busy (queue enqueue)
  queue_delivered,   // a queued entry taken to be sent (dequeue, remove)
  withdrawn_prompts, // queued entries pulled back to the editor (popAll)
  api_error,         // a failed request the CLI retries
  title,             // the conversation's title (ai-title, summary)
  compact_boundary,  // the conversation was compacted here
  compact_summary,   // the summary the conversation goes on from
};

// The facts of a record the decision needs. `text` is the record's one text:
// a user record's text when its content is one text (empty otherwise), a
// queue entry's or a system record's top-level `content`.
struct RecordFacts {
  std::string_view type = {};
  std::string_view subtype = {};    // system records
  std::string_view operation = {};  // queue-operation records
  std::string_view text = {};
  std::string_view model = {};      // message.model
  bool is_meta = false;
  bool is_compact_summary = false;
  bool only_tool_results = false;  // user content is tool results alone
};

RecordKind classify_record(const RecordFacts& record);

// What a user-typed text is when the CLI wrote it in its own form:
// slash_command, command_output, interrupt_note or task_notification;
// prompt otherwise (and for blank text).
RecordKind classify_user_text(std::string_view text);

// The CLI's note when the user stops it ("[Request interrupted by user]",
// "… for tool use]"), trimmed, when `text` is one.
std::optional<std::string_view> interruption_note(std::string_view text);
bool is_interruption_note(std::string_view text);

// A background task's report, as the CLI hands it to the assistant:
// <task-notification> holding <task-id>, <status>, <summary> and the
// task's output in <result>.
struct TaskNotification {
  std::string task_id;
  std::string status;
  std::string summary;
  std::string output;  // <result>, else the text around the tags
};
std::optional<TaskNotification> task_notification(std::string_view text);

// The agent a background Task call started, from its immediate answer
// ("Async agent launched successfully. agentId: <id> …").
std::optional<std::string_view> launched_agent_id(std::string_view result_text);

// The one line an api_error record is shown with: "429 Concurrency limit
// exceeded", "FailedToOpenSocket". `cause` and `error` are the raw JSON of
// those fields (empty when absent); `content` the record's text.
std::string api_error_line(std::string_view cause, std::string_view error,
                           std::string_view content);

}  // namespace vorda
