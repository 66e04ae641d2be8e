// One event the assistant hands to its hook commands, as JSON on standard
// input: the common keys plus the few that say what the session is doing.
// Every text comes from the assistant's payload and is untrusted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

// The longest detail kept from a payload (a notification's message, a
// tool's name), in bytes; longer texts are cut at a character boundary.
inline constexpr std::size_t kHookDetailMaxBytes = 200;

struct HookEvent {
  std::string name;        // hook_event_name: "PreToolUse", "Stop", …
  std::string session_id;  // the transcript's uuid; empty when absent
  std::optional<std::string> source;             // SessionStart
  std::optional<std::string> tool_name;          // tool and permission events
  std::optional<std::string> notification_type;  // Notification
  std::optional<std::string> message;            // Notification
  std::optional<std::string> reason;             // SessionEnd
  std::optional<std::string> trigger;            // PreCompact
  // What the tool call asks of the user or does, as one line: the
  // questions of AskUserQuestion, the first line of ExitPlanMode's plan,
  // else the command, file, path or address in tool_input.
  std::optional<std::string> tool_subject;
  // StopFailure: the error and its details, "rate_limit: 429 …".
  std::optional<std::string> error;
};

// Tools whose call waits for the user's answer rather than doing work.
inline constexpr std::string_view kAskUserQuestionTool = "AskUserQuestion";
inline constexpr std::string_view kExitPlanModeTool = "ExitPlanMode";

// Parses the payload. Fails with "not JSON", "not a JSON object" or
// "no hook_event_name" when the payload cannot be an event. Keys other
// than the ones above are ignored; one of them with a value that is not a
// string is treated as absent. Texts are cut to kHookDetailMaxBytes with
// control characters turned into spaces, so a detail is one short line.
Result<HookEvent> parse_hook_event(std::string_view payload);

}  // namespace vorda
