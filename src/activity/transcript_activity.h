// Activity read from a transcript's last records, for sessions whose
// assistant sends no hook events: a prompt or a tool's result with no
// answer after it means the assistant is working; a finished answer means
// it waits for the user.
#pragma once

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
  };
  Kind kind = Kind::kPrompt;
  std::optional<std::string> tool;  // kToolUse only
  std::optional<Timestamp> at;

  friend bool operator==(const TranscriptStep&,
                         const TranscriptStep&) = default;
};

// The activity the steps end in, or nothing when there are none. Working
// counts from the turn's prompt; waiting from the answer.
std::optional<Activity> activity_from_transcript(
    const std::vector<TranscriptStep>& steps);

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
