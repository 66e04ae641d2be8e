#include "activity/hook_activity.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorda {
namespace {

const Timestamp kStart = Timestamp::from_unix_seconds(1'750'000'000);

// The time of step `i` of a sequence: one second apart.
Timestamp step_time(int i) {
  return Timestamp::from_unix_seconds(kStart.unix_seconds() + i);
}

HookEvent event(std::string name, std::string session = "conv-a") {
  HookEvent e;
  e.name = std::move(name);
  e.session_id = std::move(session);
  return e;
}
HookEvent tool(std::string name, std::string tool_name) {
  HookEvent e = event(std::move(name));
  e.tool_name = std::move(tool_name);
  return e;
}
HookEvent notification(std::optional<std::string> type, std::string message) {
  HookEvent e = event("Notification");
  e.notification_type = std::move(type);
  e.message = std::move(message);
  return e;
}
HookEvent with_source(std::string source, std::string session = "conv-a") {
  HookEvent e = event("SessionStart", std::move(session));
  e.source = std::move(source);
  return e;
}
HookEvent compact(std::string trigger) {
  HookEvent e = event("PreCompact");
  e.trigger = std::move(trigger);
  return e;
}
HookEvent session_end(std::string reason, std::string session = "conv-a") {
  HookEvent e = event("SessionEnd", std::move(session));
  e.reason = std::move(reason);
  return e;
}

// Runs the events in order, step i at step_time(i), the way successive hook
// calls do: each reads what the one before stored.
std::optional<HookActivity> run(const std::vector<HookEvent>& events) {
  std::optional<HookActivity> record;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (auto next = apply_hook_event(record, events[i],
                                     step_time(static_cast<int>(i)))) {
      record = std::move(next);
    }
  }
  return record;
}

TEST(HookActivity, EventSequences) {
  using S = ActivityState;
  struct Case {
    const char* name;
    std::vector<HookEvent> events;
    S state;
    int since_step;  // the step whose time `since` holds
    std::optional<std::string> detail;
    std::string session_id = "conv-a";
  };
  const HookEvent prompt = event("UserPromptSubmit");
  const HookEvent start = with_source("startup");
  const std::vector<Case> cases = {
      {"a fresh session waits for its first prompt",
       {start},
       S::kWaiting,
       0,
       std::nullopt},
      {"a resumed session waits too",
       {with_source("resume")},
       S::kWaiting,
       0,
       std::nullopt},
      {"a prompt starts work", {start, prompt}, S::kWorking, 1, std::nullopt},
      {"a running tool is named",
       {start, prompt, tool("PreToolUse", "Bash")},
       S::kWorking,
       1,
       "Bash"},
      {"a finished tool keeps the turn's start",
       {start, prompt, tool("PreToolUse", "Bash"), tool("PostToolUse", "Bash")},
       S::kWorking,
       1,
       std::nullopt},
      {"the answer hands the turn back",
       {start, prompt, tool("PreToolUse", "Read"), tool("PostToolUse", "Read"),
        event("Stop")},
       S::kWaiting,
       4,
       std::nullopt},
      {"a permission request needs the user",
       {prompt, tool("PreToolUse", "Bash"), tool("PermissionRequest", "Bash")},
       S::kNeedsYou,
       2,
       "Bash"},
      {"the permission notification's message is the detail",
       {prompt, tool("PreToolUse", "Bash"), tool("PermissionRequest", "Bash"),
        notification("permission_prompt", "Claude needs your permission")},
       S::kNeedsYou,
       2,
       "Claude needs your permission"},
      {"an approved tool works on",
       {prompt, tool("PreToolUse", "Bash"),
        notification("permission_prompt", "allow?"),
        tool("PostToolUse", "Bash")},
       S::kWorking,
       3,
       std::nullopt},
      {"working, needs you, working, waiting",
       {start, prompt, tool("PreToolUse", "Bash"),
        notification("permission_prompt", "allow?"),
        tool("PostToolUse", "Bash"), event("Stop")},
       S::kWaiting,
       5,
       std::nullopt},
      {"a question dialog needs the user",
       {prompt, notification("elicitation_dialog", "Pick one")},
       S::kNeedsYou,
       1,
       "Pick one"},
      {"the idle reminder keeps the wait's start",
       {prompt, event("Stop"),
        notification("idle_prompt", "Claude is waiting for your input")},
       S::kWaiting,
       1,
       "Claude is waiting for your input"},
      {"the idle reminder ends a turn whose Stop never came (interrupted)",
       {prompt, tool("PreToolUse", "Bash"),
        notification("idle_prompt", "Claude is waiting for your input")},
       S::kWaiting,
       2,
       "Claude is waiting for your input"},
      {"a login notice changes nothing",
       {prompt, notification("auth_success", "Logged in")},
       S::kWorking,
       0,
       std::nullopt},
      {"an unknown notification type changes nothing",
       {event("Stop"), notification("future_kind", "?")},
       S::kWaiting,
       0,
       std::nullopt},
      {"an untyped permission notification (older assistants)",
       {prompt,
        notification(std::nullopt, "Claude needs your permission to use Bash")},
       S::kNeedsYou,
       1,
       "Claude needs your permission to use Bash"},
      {"an untyped idle notification (older assistants)",
       {prompt, notification(std::nullopt, "Claude is waiting for your input")},
       S::kWaiting,
       1,
       "Claude is waiting for your input"},
      {"a subagent's end means the main agent carries on",
       {prompt, event("SubagentStop")},
       S::kWorking,
       0,
       std::nullopt},
      {"compaction on its own keeps the turn going",
       {prompt, compact("auto"), with_source("compact")},
       S::kWorking,
       0,
       std::nullopt},
      {"/compact ends at the prompt",
       {prompt, event("Stop"), compact("manual"), with_source("compact")},
       S::kWaiting,
       3,
       std::nullopt},
      {"compacting is named",
       {event("Stop"), compact("auto")},
       S::kWorking,
       1,
       "compacting"},
      {"the end names its reason",
       {start, prompt, event("Stop"), session_end("prompt_input_exit")},
       S::kEnded,
       3,
       "prompt_input_exit"},
      {"/clear ends one conversation and starts another",
       {prompt, event("Stop"), session_end("clear"),
        with_source("clear", "conv-b")},
       S::kWaiting,
       3,
       std::nullopt,
       "conv-b"},
      {"another conversation's events while this one works are left out",
       {prompt, tool("PreToolUse", "Bash"), with_source("startup", "conv-b"),
        event("UserPromptSubmit", "conv-b"), event("Stop", "conv-b"),
        session_end("other", "conv-b")},
       S::kWorking,
       0,
       "Bash"},
      {"another conversation may start when this one waits (resume)",
       {prompt, event("Stop"), with_source("resume", "conv-b"),
        event("UserPromptSubmit", "conv-b")},
       S::kWorking,
       3,
       std::nullopt,
       "conv-b"},
      {"another conversation's prompt never takes over",
       {event("Stop"), event("UserPromptSubmit", "conv-b")},
       S::kWaiting,
       0,
       std::nullopt},
      {"an event without a session id keeps the known one",
       {prompt, event("Stop", "")},
       S::kWaiting,
       1,
       std::nullopt},
      {"events this program does not know change nothing",
       {prompt, event("SomethingNew")},
       S::kWorking,
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = run(c.events);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(activity_state_name(record->state), activity_state_name(c.state));
    EXPECT_EQ(record->since, step_time(c.since_step));
    EXPECT_EQ(record->detail, c.detail);
    EXPECT_EQ(record->session_id, c.session_id);
  }
}

TEST(HookActivity, RecordKeepsTheLatestEventAndItsTime) {
  auto record = run({event("UserPromptSubmit"), tool("PreToolUse", "Edit")});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->event, "PreToolUse");
  EXPECT_EQ(record->at, step_time(1));
  EXPECT_EQ(record->since, step_time(0));
}

TEST(HookActivity, FirstEventOfAnUnknownKindRecordsNothing) {
  EXPECT_FALSE(apply_hook_event(std::nullopt, event("SomethingNew"), kStart));
  EXPECT_FALSE(apply_hook_event(std::nullopt,
                                notification("auth_success", "hi"), kStart));
}

TEST(HookActivity, ViewAndLastSeen) {
  auto record = run({event("UserPromptSubmit"), tool("PreToolUse", "Bash")});
  ASSERT_TRUE(record);
  const Activity view = hook_activity_view(*record);
  EXPECT_EQ(view.state, ActivityState::kWorking);
  EXPECT_EQ(view.source, ActivitySource::kHooks);
  EXPECT_EQ(view.detail, "Bash");
  EXPECT_EQ(view.since, step_time(0));

  // A working assistant is in use now, however long its tool has been
  // quiet; any other state was last in use at its latest event.
  const Timestamp later = step_time(3600);
  EXPECT_EQ(hook_activity_last_seen(*record, later), later);
  auto waiting = run({event("UserPromptSubmit"), event("Stop")});
  ASSERT_TRUE(waiting);
  EXPECT_EQ(hook_activity_last_seen(*waiting, later), step_time(1));
  auto asking = run(
      {event("UserPromptSubmit"), notification("permission_prompt", "allow?")});
  ASSERT_TRUE(asking);
  EXPECT_EQ(hook_activity_last_seen(*asking, later), step_time(1));
}

}  // namespace
}  // namespace vorda
