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
  // The session's own conversation: the one bound to it as its
  // transcript, else the first to start after the launch; /clear and
  // resume move it on. Another conversation's events (an assistant run
  // inside this session inherits its environment) never change the record.
  std::string session_id;
  std::string event;  // the latest event's name
  // The launch the events came from (tmux server and pane); empty when
  // not known. A record of an earlier launch says nothing about this one.
  std::string launch;

  friend bool operator==(const HookActivity&, const HookActivity&) = default;
};

// What the hook command knows about the event beyond its payload.
struct HookContext {
  // The conversation the session is bound to as its transcript, if any.
  std::optional<std::string> bound;
  // The launch the event came from (see HookActivity::launch).
  std::string launch;
};

// Whether `event` names a conversation other than the record's own, so that
// the session's binding decides whether it is the session's.
bool hook_event_needs_binding(const std::optional<HookActivity>& current,
                              const HookEvent& event);

// The record after `event` arrived at `now`, or nothing when the event
// says nothing about the session (an unknown event or notification type,
// or another conversation's event).
//
//   SessionStart          waiting; after compaction, what it was before
//   UserPromptSubmit      working
//   PreToolUse            working, detail: the tool; for AskUserQuestion
//                         and ExitPlanMode needs_you, detail: the question,
//                         or the plan's first line ("approve plan")
//   PostToolUse           working
//   PermissionRequest     needs_you, detail: "Tool: command or file"
//   Notification          permission_prompt, elicitation_dialog: needs_you;
//                         idle_prompt: waiting (detail: the message)
//   Stop                  waiting
//   StopFailure           waiting, detail: the error
//   SubagentStop          working
//   PreCompact            working, detail: "compacting"
//   SessionEnd            ended, detail: the reason
//
// Any event of the session's own conversation applies, after SessionEnd
// too. Another conversation becomes the session's own only by starting
// after /clear or resume, by starting once the session has ended, or by
// being the one the session is bound to. `since` stays when the state does
// not change.
std::optional<HookActivity> apply_hook_event(
    const std::optional<HookActivity>& current, const HookEvent& event,
    const Timestamp& now, const HookContext& context = {});

// The hook activity as every surface shows it.
Activity hook_activity_view(const HookActivity& record);

// The latest time the hooks prove the session was in use, for idle-time
// reaping: the latest event. A working assistant is not counted as in use
// beyond it: one that really works moves its pane, which the watchdog sees,
// and one whose turn ended without a Stop (an interrupt) would otherwise
// never be idle.
Timestamp hook_activity_last_seen(const HookActivity& record);

}  // namespace vorda
