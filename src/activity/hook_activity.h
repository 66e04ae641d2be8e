// The activity a session's hook events have established, and how each
// event moves it. Pure functions: the hook command reads the stored record,
// applies the event and stores the result.
#pragma once

#include <optional>
#include <string>

#include "activity/activity.h"
#include "activity/hook_event.h"
#include "timestamp.h"

namespace vorda {

struct HookActivity {
  ActivityState state = ActivityState::kUnknown;
  Timestamp since;  // when this state began
  Timestamp at;     // when the latest event arrived
  std::optional<std::string> detail;
  // The conversation whose events these are. Another conversation's events
  // (an assistant run by a tool inside this session inherits its
  // environment) must not take the session over.
  std::string session_id;
  std::string event;  // the latest event's name

  friend bool operator==(const HookActivity&, const HookActivity&) = default;
};

// The record after `event` arrived at `now`, or nothing when the event
// says nothing about the session (an unknown event or notification type,
// or another conversation's event while this one is busy).
//
//   SessionStart          waiting; after compaction, what it was before
//   UserPromptSubmit      working
//   PreToolUse            working, detail: the tool
//   PostToolUse           working
//   PermissionRequest     needs_you, detail: the tool
//   Notification          permission_prompt, elicitation_dialog: needs_you;
//                         idle_prompt: waiting (detail: the message)
//   Stop                  waiting
//   SubagentStop          working
//   PreCompact            working, detail: "compacting"
//   SessionEnd            ended, detail: the reason
//
// `since` stays when the state does not change.
std::optional<HookActivity> apply_hook_event(
    const std::optional<HookActivity>& current, const HookEvent& event,
    const Timestamp& now);

// The hook activity as every surface shows it.
Activity hook_activity_view(const HookActivity& record);

// The latest time the hooks prove the session was in use, for idle-time
// reaping: the latest event, or `now` while the assistant is working (a
// long tool run sends no events until it ends).
Timestamp hook_activity_last_seen(const HookActivity& record,
                                  const Timestamp& now);

}  // namespace vorda
