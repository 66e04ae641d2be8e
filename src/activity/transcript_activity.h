// Activity read from a transcript's last records, for sessions whose
// assistant sends no hook events: a prompt or a tool's result with no
// answer after it means the assistant is working; a finished answer means
// it waits for the user.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activity/activity.h"
#include "error.h"
#include "timestamp.h"
#include "transcripts/transcript_reader.h"

namespace vorda {

// One user or assistant record, reduced to what it says about whose turn
// it is.
struct TranscriptStep {
  enum class Kind {
    kPrompt,      // the user wrote something
    kToolResult,  // a tool's result went back to the assistant
    kToolUse,     // the assistant called a tool
    kAnswer,      // the assistant wrote text
    kInterrupt,   // the user stopped the assistant ("[Request interrupted…")
    kRefused,     // the user turned a tool call down (a rejected plan)
    kApiError,    // the API failed; the CLI gives up or retries
  };
  Kind kind = Kind::kPrompt;
  std::optional<std::string> tool;  // kToolUse only
  std::optional<Timestamp> at;
  // kAnswer: the message's stop_reason when the record gives one
  // ("end_turn", "tool_use"); kApiError: what failed.
  std::optional<std::string> reason;

  friend bool operator==(const TranscriptStep&,
                         const TranscriptStep&) = default;
};

// The activity the steps end in, or nothing when there are none. Working
// counts from the turn's prompt; waiting from the answer.
std::optional<Activity> activity_from_transcript(
    const std::vector<TranscriptStep>& steps);

// An answer whose record does not say whether a tool call follows counts
// as the turn's end once it has stood this long.
inline constexpr std::chrono::seconds kAnswerSettle{60};

// The turn's end as the steps show it: waiting since an interruption, a
// refused tool call, an API error or a finished answer that is the last
// step (detail: the API error); nothing while the turn may go on. It lets
// a hook record that still says working give way, since an interrupted or
// failed turn sends no Stop.
std::optional<Activity> turn_end_from_transcript(
    const std::vector<TranscriptStep>& steps, const Timestamp& now);

// The steps of the turns from the latest prompt or interruption on, all
// that activity_from_transcript needs; each turn's last telling block
// decides its step.
std::vector<TranscriptStep> steps_from_turns(const std::vector<Turn>& turns);

// The steps of the complete JSON Lines records in `text` (a partial first
// or last line is skipped); records of other types are left out.
std::vector<TranscriptStep> steps_from_jsonl(std::string_view text);

// The last `max_bytes` of transcript `uuid`, from the start of a line.
Result<std::string> read_transcript_tail(const std::string& uuid,
                                         std::size_t max_bytes);

}  // namespace vorda
