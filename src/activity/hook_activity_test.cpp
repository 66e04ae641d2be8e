/*
 * Drives apply_hook_event through sequences of hook events and checks the record left afterwards:
 * its state, since, detail and session id. The helper builders make HookEvents of conversation
 * "conv-a" unless told otherwise. run() applies the events one second apart and keeps the previous
 * record whenever an event yields nothing, as successive hook calls do. Further tests cover the
 * latest event and its time, unknown first events, the Activity view and last-seen time, how the
 * binding and launch decide the session's own conversation, and when hook_event_needs_binding asks
 * for the binding.
 */
#include "activity/hook_activity.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorda {
namespace {

// A fixed base time; the tests compare only offsets from it.
const Timestamp kStart = Timestamp::from_unix_seconds(1'750'000'000);

// The time of step `i` of a sequence: one second apart.
Timestamp step_time(int i) {
  // step_time(3) is kStart plus three seconds, so a case's since_step names the event whose
  // arrival began the final state.
  return Timestamp::from_unix_seconds(kStart.unix_seconds() + i);
}

// conv-a is the conversation every case treats as the session's own unless a case names another.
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
HookEvent asking(std::string name, std::string tool_name,
                 std::optional<std::string> subject) {
  HookEvent e = tool(std::move(name), std::move(tool_name));
  e.tool_subject = std::move(subject);
  return e;
}
HookEvent stop_failure(std::optional<std::string> error) {
  HookEvent e = event("StopFailure");
  e.error = std::move(error);
  return e;
}
// A nullopt type takes the untyped path, where only a message containing "waiting for your input"
// means waiting and any other message means needs_you.
HookEvent notification(std::optional<std::string> type, std::string message) {
  HookEvent e = event("Notification");
  e.notification_type = std::move(type);
  e.message = std::move(message);
  return e;
}
// The source decides the SessionStart cases: "clear" and "resume" let another conversation take
// over, and "compact" may keep the turn working.
HookEvent with_source(std::string source, std::string session = "conv-a") {
  HookEvent e = event("SessionStart", std::move(session));
  e.source = std::move(source);
  return e;
}
// Trigger "manual" marks a /compact, whose later SessionStart ends at waiting; any other trigger
// lets the turn carry on.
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
  // No HookContext is passed, so there is no binding and no launch, and only the events decide the
  // conversation.
  std::optional<HookActivity> record;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // A nullopt result leaves the stored record untouched, which is why ignored events keep the
    // earlier since and detail.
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
    // Example: in "a finished tool keeps the turn's start", the prompt at step 1 sets working.
    // PreToolUse and PostToolUse at steps 2 and 3 stay working in conv-a, so since keeps step 1.
    int since_step;  // the step whose time `since` holds
    std::optional<std::string> detail;
    // Defaults to conv-a; only the cases where another conversation takes over name a different
    // one.
    std::string session_id = "conv-a";
  };
  const HookEvent prompt = event("UserPromptSubmit");
  const HookEvent start = with_source("startup");
  // Compaction traces: in "compaction on its own", the prompt at step 0 sets working and
  // PreCompact "auto" keeps working with detail "compacting". SessionStart "compact" then sees
  // working without the manual detail, so it stays working and since stays 0. In "/compact ends at
  // the prompt", PreCompact "manual" at step 2 sets working with "compacting (manual)", so the
  // SessionStart at step 3 moves to waiting and since becomes 3.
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
      {"a question to the user needs the user, not work",
       {prompt, asking("PreToolUse", "AskUserQuestion", "Which colour?")},
       S::kNeedsYou,
       1,
       "Which colour?"},
      {"a question without readable questions is named by its tool",
       {prompt, asking("PreToolUse", "AskUserQuestion", std::nullopt)},
       S::kNeedsYou,
       1,
       "AskUserQuestion"},
      {"the answered question lets the turn go on",
       {prompt, asking("PreToolUse", "AskUserQuestion", "Which colour?"),
        tool("PostToolUse", "AskUserQuestion")},
       S::kWorking,
       2,
       std::nullopt},
      {"a plan waits for approval under its title",
       {prompt, asking("PreToolUse", "ExitPlanMode", "Tidy the build")},
       S::kNeedsYou,
       1,
       "Tidy the build"},
      {"a plan without a title waits for approval",
       {prompt, asking("PermissionRequest", "ExitPlanMode", std::nullopt)},
       S::kNeedsYou,
       1,
       "approve plan"},
      {"a permission dialog names the tool and its command",
       {prompt, asking("PreToolUse", "Bash", "rm -rf build"),
        asking("PermissionRequest", "Bash", "rm -rf build")},
       S::kNeedsYou,
       2,
       "Bash: rm -rf build"},
      {"a permission dialog names the file",
       {prompt, asking("PermissionRequest", "Edit", "/p/src/main.cpp")},
       S::kNeedsYou,
       1,
       "Edit: /p/src/main.cpp"},
      {"a failed turn hands the turn back with its error",
       {prompt, tool("PreToolUse", "Bash"), tool("PostToolUse", "Bash"),
        stop_failure("rate_limit: 429 Concurrency limit exceeded")},
       S::kWaiting,
       3,
       "rate_limit: 429 Concurrency limit exceeded"},
      {"a failure without an error text says so",
       {prompt, stop_failure(std::nullopt)},
       S::kWaiting,
       1,
       "error"},
      {"a prompt after the end revives the session",
       {start, prompt, event("Stop"), session_end("other"), prompt},
       S::kWorking,
       4,
       std::nullopt},
      {"a tool after the end revives the session",
       {start, session_end("other"), tool("PreToolUse", "Read")},
       S::kWorking,
       2,
       "Read"},
      {"a nested run while the session waits is left out, its end too",
       {start, prompt, event("Stop"), with_source("startup", "conv-b"),
        event("UserPromptSubmit", "conv-b"), event("Stop", "conv-b"),
        session_end("other", "conv-b")},
       S::kWaiting,
       2,
       std::nullopt},
      {"the session's own events go on after a nested run",
       {start, with_source("startup", "conv-b"),
        session_end("other", "conv-b"), prompt},
       S::kWorking,
       3,
       std::nullopt},
      {"a new assistant may start once the session has ended",
       {start, session_end("prompt_input_exit"),
        with_source("startup", "conv-b"), event("UserPromptSubmit", "conv-b")},
       S::kWorking,
       3,
       std::nullopt,
       "conv-b"},
      {"events this program does not know change nothing",
       {prompt, event("SomethingNew")},
       S::kWorking,
       0,
       std::nullopt},
  };
  // Another conversation's events: while conv-a works, conv-b's SessionStart "startup" is not its
  // own, since its source is neither clear nor resume and the record has not ended. conv-b's later
  // events are not SessionStart at all. Each returns nothing, so the record stays working on
  // "Bash" from step 0. After a SessionEnd of conv-a the same startup does take over, as the
  // last-but-one case shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = run(c.events);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(activity_state_name(record->state), activity_state_name(c.state));
    // since is checked against the step's time exactly, so a state repeated by a later event must
    // not move it.
    EXPECT_EQ(record->since, step_time(c.since_step));
    EXPECT_EQ(record->detail, c.detail);
    // An event with an empty session id keeps the stored id, so "conv-a" is still expected in that
    // case.
    EXPECT_EQ(record->session_id, c.session_id);
  }
}

TEST(HookActivity, RecordKeepsTheLatestEventAndItsTime) {
  // Both events are working, so at and event follow the second, while since stays at the first
  // because neither the state nor the conversation changed.
  auto record = run({event("UserPromptSubmit"), tool("PreToolUse", "Edit")});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->event, "PreToolUse");
  EXPECT_EQ(record->at, step_time(1));
  EXPECT_EQ(record->since, step_time(0));
}

TEST(HookActivity, FirstEventOfAnUnknownKindRecordsNothing) {
  // With no stored record, an event that moves nothing yields no record at all, so nothing would
  // be stored.
  EXPECT_FALSE(apply_hook_event(std::nullopt, event("SomethingNew"), kStart));
  EXPECT_FALSE(apply_hook_event(std::nullopt,
                                notification("auth_success", "hi"), kStart));
}

TEST(HookActivity, ViewAndLastSeen) {
  auto record = run({event("UserPromptSubmit"), tool("PreToolUse", "Bash")});
  ASSERT_TRUE(record);
  const Activity view = hook_activity_view(*record);
  // The view carries state, since and detail over and marks the source as hooks; at, event,
  // session_id and launch do not reach it.
  EXPECT_EQ(view.state, ActivityState::kWorking);
  EXPECT_EQ(view.source, ActivitySource::kHooks);
  EXPECT_EQ(view.detail, "Bash");
  EXPECT_EQ(view.since, step_time(0));

  // Every state was last in use at its latest event, working too: a turn
  // stopped without a Stop must grow idle.
  EXPECT_EQ(hook_activity_last_seen(*record), step_time(1));
  // A waiting record likewise reports the Stop's time, step 1; the working record above reports
  // step 1 too, though its since is step 0.
  auto waiting = run({event("UserPromptSubmit"), event("Stop")});
  ASSERT_TRUE(waiting);
  EXPECT_EQ(hook_activity_last_seen(*waiting), step_time(1));
}

// The session's own conversation against the binding and the launch the
// hook command passes in.
TEST(HookActivity, OwnConversationFromBindingAndLaunch) {
  // One event together with the context the hook command would pass: the bound conversation, if
  // any, and the launch.
  struct Step {
    HookEvent event;
    HookContext context;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<ActivityState> state;  // nothing: no record at all
    std::string session_id;
  };
  // Builds a step; launch defaults to empty, the unknown launch that never sets an earlier record
  // aside.
  auto in = [](HookEvent e, std::optional<std::string> bound,
               std::string launch = "") {
    return Step{std::move(e), HookContext{std::move(bound), std::move(launch)}};
  };
  const std::optional<std::string> unbound;
  using S = ActivityState;
  // Binding traces: with no record and an unbound context, the first conversation to arrive is
  // taken, so conv-n keeps the record and conv-a's later prompt is ignored. With bound "conv-a",
  // conv-n's startup opens nothing, because an absent record opens only for the bound
  // conversation, while conv-a's own startup does open it. A later event of the bound conversation
  // takes the record back from conv-n even without a SessionStart.
  const std::vector<Case> cases = {
      {"the first conversation after the launch is the session's",
       {in(with_source("startup", "conv-n"), unbound),
        in(event("UserPromptSubmit", "conv-a"), unbound)},
       S::kWaiting,
       "conv-n"},
      {"with a binding, only the bound conversation may open the record",
       {in(with_source("startup", "conv-n"), "conv-a"),
        in(with_source("startup", "conv-a"), "conv-a")},
       S::kWaiting,
       "conv-a"},
      {"another conversation never opens a bound session's record",
       {in(with_source("startup", "conv-n"), "conv-a")},
       std::nullopt,
       ""},
      {"the bound conversation takes its record back",
       {in(with_source("startup", "conv-n"), unbound),
        in(event("UserPromptSubmit", "conv-a"), "conv-a")},
       S::kWorking,
       "conv-a"},
      {"/clear moves the session on, binding or not",
       {in(event("UserPromptSubmit", "conv-a"), unbound),
        in(session_end("clear"), unbound),
        in(with_source("clear", "conv-b"), "conv-a"),
        in(event("UserPromptSubmit", "conv-b"), "conv-a")},
       S::kWorking,
       "conv-b"},
      {"a record of an earlier launch gives way to the new launch",
       {in(event("UserPromptSubmit", "conv-a"), unbound, "srv %1"),
        in(with_source("startup", "conv-b"), unbound, "srv %7")},
       S::kWaiting,
       "conv-b"},
      {"a nested run in the same pane does not",
       {in(event("UserPromptSubmit", "conv-a"), unbound, "srv %1"),
        in(event("Stop", "conv-a"), unbound, "srv %1"),
        in(with_source("startup", "conv-b"), unbound, "srv %1"),
        in(session_end("other", "conv-b"), unbound, "srv %1")},
       S::kWaiting,
       "conv-a"},
      {"an event from an unknown launch keeps the record",
       {in(event("UserPromptSubmit", "conv-a"), unbound, "srv %1"),
        in(with_source("startup", "conv-b"), unbound, "")},
       S::kWorking,
       "conv-a"},
  };
  // Launch traces: "srv %1" and then "srv %7" differ and both are non-empty, so the stored record
  // counts as absent and conv-b's startup opens a new one with since reset. With the same launch,
  // conv-b's startup while conv-a waits is a nested run and is ignored, and so is its SessionEnd.
  // An empty launch never sets the record aside, so conv-b's startup meets conv-a working and
  // changes nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<HookActivity> record;
    // In the /clear case the binding to conv-a does not stop conv-b: its SessionStart "clear"
    // takes over. From then on conv-b matches the record's own session id, so its prompt applies.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (auto next = apply_hook_event(record, step.event,
                                       step_time(static_cast<int>(i)),
                                       step.context)) {
        record = std::move(next);
      }
    }
    // A nullopt expected state means that no step may have opened a record.
    if (!c.state) {
      EXPECT_FALSE(record.has_value());
      continue;
    }
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(activity_state_name(record->state), activity_state_name(*c.state));
    EXPECT_EQ(record->session_id, c.session_id);
  }
}

TEST(HookActivity, BindingIsAskedOnlyForAnotherConversation) {
  // Binding is asked for only when the session id is non-empty and differs from the record's own;
  // with no record, any named conversation needs it.
  auto record = run({event("UserPromptSubmit", "conv-a")});
  EXPECT_FALSE(hook_event_needs_binding(record, event("Stop", "conv-a")));
  EXPECT_FALSE(hook_event_needs_binding(record, event("Stop", "")));
  EXPECT_TRUE(hook_event_needs_binding(record, event("Stop", "conv-b")));
  EXPECT_TRUE(hook_event_needs_binding(std::nullopt, event("Stop", "conv-a")));
}

}  // namespace
}  // namespace vorda
