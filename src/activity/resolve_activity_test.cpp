/*
 * Table tests for how session activity is derived: activity_from_transcript and
 * turn_end_from_transcript over hand-built JSON Lines transcripts, resolve_activity over assembled
 * ActivityEvidence, the stale window read from the environment, and the JSON and label forms of an
 * Activity. Every time is given as seconds before the fixed kNow, through ago and at, so each
 * expected since value is exact. The record builders emit one complete transcript line each, and
 * cases are built by joining them in time order.
 */
#include "activity/resolve_activity.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/transcript_activity.h"
#include "test_support.h"
#include "transcripts/transcript_reader.h"

namespace vorda {
namespace {

using S = ActivityState;
using Src = ActivitySource;

// A fixed clock, so results do not depend on when the tests run; every call that takes a now is
// given this one.
const Timestamp kNow = Timestamp::from_unix_seconds(1'750'000'000);

// Turns an offset into an absolute time: ago(30) is 30 s before kNow, and expected since values
// are compared against it directly.
Timestamp ago(int seconds) {
  return Timestamp::from_unix_seconds(kNow.unix_seconds() - seconds);
}

// RFC 3339 text for the timestamp field that every record builder writes.
std::string at(int seconds_ago) { return ago(seconds_ago).to_rfc3339(); }

// Transcript records as the assistant writes them, one JSON Lines record
// each, `seconds_ago` before kNow.
std::string prompt(const std::string& text, int seconds_ago) {
  // String content marks a typed prompt. The text is pasted in unescaped, so callers pass text
  // without quotes or backslashes.
  return R"({"type":"user","message":{"role":"user","content":")" + text +
         R"("},"timestamp":")" + at(seconds_ago) + "\"}\n";
}
std::string tool_use(const std::string& name, int seconds_ago) {
  // A text block followed by a tool_use block. The tool's name is expected as the detail while the
  // tool runs, and its id t1 is the one that tool_result, refusal and failed_tool answer.
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Let me look."},{"type":"tool_use","id":"t1","name":")" +
         name + R"(","input":{}}]},"timestamp":")" + at(seconds_ago) + "\"}\n";
}
std::string tool_result(int seconds_ago) {
  // A user record whose content is a tool_result array rather than a string. The tables expect it
  // not to start a new turn, so working still counts from the prompt.
  return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]},"timestamp":")" +
         at(seconds_ago) + "\"}\n";
}
std::string answer(const std::string& text, int seconds_ago) {
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
         text + R"("}]},"timestamp":")" + at(seconds_ago) + "\"}\n";
}
// A record holding only a thinking block; the table expects it to leave the turn working and not
// move since.
std::string thinking(int seconds_ago) {
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"thinking","thinking":"hmm"}]},"timestamp":")" +
         at(seconds_ago) + "\"}\n";
}
// isMeta marks a record that the CLI adds itself; the table expects it not to reopen a finished
// turn.
std::string meta_user(int seconds_ago) {
  return R"({"type":"user","isMeta":true,"message":{"role":"user","content":"<local-command-caveat>"},"timestamp":")" +
         at(seconds_ago) + "\"}\n";
}
// isSidechain marks a sub-agent's record; the table expects its answer not to finish the main
// turn.
std::string subagent_answer(const std::string& text, int seconds_ago) {
  return R"({"type":"assistant","isSidechain":true,"message":{"role":"assistant","content":[{"type":"text","text":")" +
         text + R"("}]},"timestamp":")" + at(seconds_ago) + "\"}\n";
}
// A slash command's user record, expected not to count as a prompt after a finished answer.
std::string command(int seconds_ago) {
  return R"({"type":"user","message":{"role":"user","content":"<command-name>/cost</command-name>\n<command-message>cost</command-message>\n<command-args></command-args>"},"timestamp":")" +
         at(seconds_ago) + "\"}\n";
}
// An answer that carries stop_reason, used to tell end_turn (the turn is over) from tool_use (more
// is coming).
std::string answer_with_stop(const std::string& text,
                             const std::string& stop_reason, int seconds_ago) {
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
         text + R"("}],"stop_reason":")" + stop_reason +
         R"("},"timestamp":")" + at(seconds_ago) + "\"}\n";
}
// The CLI's answer to a tool call the user turned down (a rejected plan,
// or Esc while a tool waits).
std::string refusal(int seconds_ago) {
  // is_error with the rejection text. The tables expect this to hand the turn back to the user,
  // unlike failed_tool.
  return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,"content":"The user doesn't want to proceed with this tool use. The tool use was rejected (eg. if it was a file edit, the new_string was NOT written to the file). STOP what you are doing and wait for the user to tell you how to proceed."}]},"timestamp":")" +
         at(seconds_ago) + "\"}\n";
}
std::string failed_tool(int seconds_ago) {
  // is_error with ordinary error output: the assistant carries on after it, so the turn stays
  // working.
  return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,"content":[{"type":"text","text":"Exit code 1"}]}]},"timestamp":")" +
         at(seconds_ago) + "\"}\n";
}
std::string api_error(int seconds_ago) {
  // A system api_error record with no content text, so the expected detail is built from
  // cause.code.
  return R"({"type":"system","subtype":"api_error","level":"error","cause":{"code":"FailedToOpenSocket","path":"https://api.anthropic.com/v1/messages"},"retryAttempt":3,"timestamp":")" +
         at(seconds_ago) + "\"}\n";
}
std::string api_error_text(const std::string& text, int seconds_ago) {
  // api_error with its own content text, which the detail keeps verbatim; cause is left empty.
  return R"({"type":"system","subtype":"api_error","level":"error","content":")" +
         text + R"(","cause":{},"timestamp":")" + at(seconds_ago) + "\"}\n";
}
// A record type that neither table treats as a step, used to show that such records are skipped.
const std::string kSummary = R"({"type":"summary","summary":"Fix the build"})"
                             "\n";

// Each case gives a transcript and the expected state, since and detail. When state is nullopt,
// the function must return nothing at all.
TEST(TranscriptActivity, LastRecordsTable) {
  struct Case {
    const char* name;
    std::string jsonl;
    std::optional<S> state;  // nothing: the transcript tells nothing
    std::optional<int> since_ago;
    std::optional<std::string> detail;
  };
  // since_ago is seconds before kNow: working cases count from the turn's prompt, and waiting
  // cases count from the record that ended the turn.
  const std::vector<Case> cases = {
      {"no records", "", std::nullopt, std::nullopt, std::nullopt},
      {"only other record types", kSummary, std::nullopt, std::nullopt,
       std::nullopt},
      {"a prompt without an answer", prompt("Fix it", 30), S::kWorking, 30,
       std::nullopt},
      {"a tool call in flight, counted from the prompt",
       prompt("Fix it", 30) + tool_use("Bash", 20), S::kWorking, 30, "Bash"},
      {"a tool's result with no answer yet",
       prompt("Fix it", 30) + tool_use("Bash", 20) + tool_result(10),
       S::kWorking, 30, std::nullopt},
      {"a finished answer",
       prompt("Fix it", 30) + tool_use("Bash", 20) + tool_result(10) +
           answer("Done.", 5),
       S::kWaiting, 5, std::nullopt},
      {"an interrupted turn is the user's again",
       prompt("Fix it", 30) + tool_use("Bash", 20) +
           prompt("[Request interrupted by user for tool use]", 15),
       S::kWaiting, 15, std::nullopt},
      {"a meta record does not count as a prompt",
       prompt("Fix it", 30) + answer("Done.", 5) + meta_user(2), S::kWaiting, 5,
       std::nullopt},
      {"thinking alone says nothing", prompt("Fix it", 30) + thinking(3),
       S::kWorking, 30, std::nullopt},
      {"other record types in between are skipped",
       prompt("Fix it", 30) + answer("Done.", 5) + kSummary, S::kWaiting, 5,
       std::nullopt},
      {"a half-written last line is not read yet",
       prompt("Fix it", 30) + answer("Done.", 5) +
           R"({"type":"user","message":{"role":"us)",
       S::kWaiting, 5, std::nullopt},
      {"a sub-agent's answer does not finish the main turn",
       prompt("Fix it", 30) + tool_use("Task", 20) + subagent_answer("Found", 5),
       S::kWorking, 30, "Task"},
      {"a slash command is not a prompt",
       prompt("Fix it", 30) + answer("Done.", 5) + command(2), S::kWaiting, 5,
       std::nullopt},
      {"a refused tool call (a rejected plan) is the user's turn",
       prompt("Plan it", 30) + tool_use("ExitPlanMode", 20) + refusal(10),
       S::kWaiting, 10, std::nullopt},
      {"a tool that failed on its own is still work",
       prompt("Fix it", 30) + tool_use("Bash", 20) + failed_tool(10),
       S::kWorking, 30, std::nullopt},
      {"an API error as the last record ends the turn, named",
       prompt("Fix it", 30) + api_error(10), S::kWaiting, 10,
       "API error: FailedToOpenSocket"},
      {"an API error's own text is kept",
       prompt("Fix it", 30) + api_error_text("429 Concurrency limit exceeded", 10),
       S::kWaiting, 10, "429 Concurrency limit exceeded"},
      {"an API error that was retried away is history",
       prompt("Fix it", 30) + api_error(20) + answer("Done.", 5), S::kWaiting,
       5, std::nullopt},
      {"text that announces a tool call is still work",
       prompt("Fix it", 30) + answer_with_stop("Let me look.", "tool_use", 20),
       S::kWorking, 30, std::nullopt},
      {"a second turn counts from its own prompt",
       prompt("one", 90) + answer("1", 80) + prompt("two", 30) +
           tool_use("Read", 25),
       S::kWorking, 30, "Read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // steps_from_jsonl works from raw lines; the next test checks the reader-based path against
    // this one.
    auto activity = activity_from_transcript(steps_from_jsonl(c.jsonl));
    ASSERT_EQ(activity.has_value(), c.state.has_value());
    if (!activity) continue;
    // Compares state names rather than enum values, so a failure prints readable states.
    EXPECT_EQ(activity_state_name(activity->state),
              activity_state_name(*c.state));
    EXPECT_EQ(activity->source, Src::kTranscript);
    // Dereferencing since_ago is fine here because every case that expects a state also gives a
    // time.
    EXPECT_EQ(activity->since, ago(*c.since_ago));
    EXPECT_EQ(activity->detail, c.detail);
  }
}

// The same transcripts, parsed through parse_transcript and steps_from_turns, must give the same
// result as the raw-line path, so both routes into activity_from_transcript agree.
TEST(TranscriptActivity, TurnsFromTheReaderGiveTheSameAnswer) {
  testing_support::ScopedHome home;
  struct Case {
    const char* name;
    std::string jsonl;
  };
  const Case cases[] = {
      {"prompt", prompt("Fix it", 30)},
      {"tool in flight", prompt("Fix it", 30) + tool_use("Bash", 20)},
      {"tool result",
       prompt("Fix it", 30) + tool_use("Bash", 20) + tool_result(10)},
      {"answer", prompt("Fix it", 30) + answer("Done.", 5)},
      {"interrupted",
       prompt("Fix it", 30) + prompt("[Request interrupted by user]", 15)},
      {"thinking", prompt("Fix it", 30) + thinking(3)},
      {"sub-agent", prompt("Fix it", 30) + tool_use("Task", 20) +
                        subagent_answer("Found", 5)},
      {"command", prompt("Fix it", 30) + answer("Done.", 5) + command(2)},
      {"second exchange", prompt("one", 90) + answer("1", 80) +
                              prompt("two", 30) + tool_use("Read", 25) +
                              tool_result(20)},
      {"refused", prompt("Plan it", 30) + tool_use("ExitPlanMode", 20) +
                      refusal(10)},
      {"failed tool", prompt("Fix it", 30) + tool_use("Bash", 20) +
                          failed_tool(10)},
      {"after an interruption", prompt("one", 90) + tool_use("Bash", 80) +
                                    prompt("[Request interrupted by user]", 70) +
                                    answer("Stopped.", 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // home.write returns the path of the transcript it wrote, and parse_transcript reads that
    // path.
    const std::string path = home.write("u1", c.jsonl);
    auto turns = parse_transcript(path);
    ASSERT_TRUE(turns.ok());
    // Compares the whole optional result, so the nothing case must also match.
    EXPECT_EQ(activity_from_transcript(steps_from_turns(*turns)),
              activity_from_transcript(steps_from_jsonl(c.jsonl)));
  }
}

// The file is made far larger than the 1000-byte tail, 200 old prompts followed by a finished
// turn, so only its end is read.
TEST(TranscriptActivity, TailStartsAtALineAndEndsAtTheFileEnd) {
  testing_support::ScopedHome home;
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += prompt("filler " + std::to_string(i), 900);
  text += prompt("Fix it", 30) + answer("Done.", 5);
  home.write("big", text);

  // read_transcript_tail takes the same name that home.write used, plus a byte limit.
  auto tail = read_transcript_tail("big", 1000);
  ASSERT_TRUE(tail.ok());
  EXPECT_LE(tail->size(), 1000u);
  // Starting with a record's opening shows the cut fell at a line start and not in the middle of a
  // record.
  EXPECT_TRUE(tail->starts_with("{\"type\""));
  // Being a suffix of the file shows the tail runs right up to the file's end with nothing added.
  EXPECT_TRUE(text.ends_with(*tail));
  auto activity = activity_from_transcript(steps_from_jsonl(*tail));
  ASSERT_TRUE(activity);
  // The last two records, prompt then answer, fit inside the tail, so the tail alone gives
  // waiting.
  EXPECT_EQ(activity->state, S::kWaiting);

  // A limit above the file's size returns the whole file unchanged.
  auto whole = read_transcript_tail("big", 10 * text.size());
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, text);
  // A name with no file is an error rather than an empty tail.
  EXPECT_FALSE(read_transcript_tail("missing", 1000).ok());
}

// turn_end_from_transcript reports only a turn that has surely ended, as waiting from the end
// record's time; nullopt means the turn may go on. It takes now because an answer without a stop
// reason counts as final only after it has stood a while.
TEST(TranscriptActivity, TurnEndTable) {
  struct Case {
    const char* name;
    std::string jsonl;
    std::optional<int> ended_ago;  // nothing: the turn may go on
    std::optional<std::string> detail;
  };
  // The two answers without stop_reason differ only in age: at 5 s the turn is still open and at
  // 120 s it has ended, so the cutoff lies between those.
  const std::vector<Case> cases = {
      {"no records", "", std::nullopt, std::nullopt},
      {"an interrupt note",
       prompt("Fix it", 30) + tool_use("Bash", 20) +
           prompt("[Request interrupted by user for tool use]", 15),
       15, std::nullopt},
      {"a refused tool call", prompt("Plan it", 30) + tool_use("ExitPlanMode", 20) + refusal(10),
       10, std::nullopt},
      {"an API error", prompt("Fix it", 30) + api_error(10), 10,
       "API error: FailedToOpenSocket"},
      {"an answer that says it is the last",
       prompt("Fix it", 30) + answer_with_stop("Done.", "end_turn", 5), 5,
       std::nullopt},
      {"an answer that announces a tool call",
       prompt("Fix it", 30) + answer_with_stop("Let me look.", "tool_use", 5),
       std::nullopt, std::nullopt},
      {"an answer without a stop reason, just written",
       prompt("Fix it", 30) + answer("Let me look.", 5), std::nullopt,
       std::nullopt},
      {"an answer without a stop reason that has stood a while",
       prompt("Fix it", 300) + answer("Done.", 120), 120, std::nullopt},
      {"a tool in flight", prompt("Fix it", 300) + tool_use("Bash", 200),
       std::nullopt, std::nullopt},
      {"a tool's result", prompt("Fix it", 300) + tool_use("Bash", 200) + tool_result(190),
       std::nullopt, std::nullopt},
      {"a prompt", prompt("Fix it", 300), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto end = turn_end_from_transcript(steps_from_jsonl(c.jsonl), kNow);
    ASSERT_EQ(end.has_value(), c.ended_ago.has_value());
    if (!end) continue;
    EXPECT_EQ(end->state, S::kWaiting);
    EXPECT_EQ(end->source, Src::kTranscript);
    EXPECT_EQ(end->since, ago(*c.ended_ago));
    EXPECT_EQ(end->detail, c.detail);
  }
}

// A hook record whose since and at are both since_ago seconds back; tests that need a later latest
// event move at on their own.
HookActivity hooks(S state, int since_ago) {
  HookActivity record;
  record.state = state;
  record.since = ago(since_ago);
  record.at = ago(since_ago);
  record.session_id = "conv";
  record.event = "Stop";
  return record;
}

// Checks which source resolve_activity takes and in what order, with the stale window at its 180 s
// default. A pane size of 900 only means the watchdog has looked, and 0 means it has not.
TEST(ResolveActivity, FallbackTable) {
  Activity transcript_working;
  transcript_working.state = S::kWorking;
  transcript_working.since = ago(20);
  transcript_working.source = Src::kTranscript;

  struct Case {
    const char* name;
    ActivityEvidence evidence;
    S state;
    Src source;
    std::optional<Timestamp> since;
  };
  // turn_end is left empty here, so no case in this table reaches the turn-end override.
  auto evidence = [](bool alive, std::optional<HookActivity> h,
                     std::optional<Activity> t, int pane_changed_ago,
                     std::uint64_t pane_size) {
    ActivityEvidence e;
    e.alive = alive;
    e.hooks = std::move(h);
    e.transcript = std::move(t);
    e.last_activity = ago(pane_changed_ago);
    e.last_pane_size = pane_size;
    return e;
  };
  // Tracing the stale case: the transcript has been working since 20 s ago and the pane has been
  // still for 600 s, which is past 180, so the result is waiting since 600 s. With the pane at 60
  // s the transcript stands. A pane at 20 s, under the 45 s busy window, is working.
  const std::vector<Case> cases = {
      {"hooks win over everything else while the session lives",
       evidence(true, hooks(S::kNeedsYou, 50), transcript_working, 5, 900),
       S::kNeedsYou, Src::kHooks, ago(50)},
      {"a gone session has ended, whatever the hooks last said",
       evidence(false, hooks(S::kWorking, 50), transcript_working, 5, 900),
       S::kEnded, Src::kPane, std::nullopt},
      {"a gone session whose hooks saw the end keeps its time",
       evidence(false, hooks(S::kEnded, 50), std::nullopt, 5, 900), S::kEnded,
       Src::kHooks, ago(50)},
      {"without hooks, the transcript",
       evidence(true, std::nullopt, transcript_working, 60, 900), S::kWorking,
       Src::kTranscript, ago(20)},
      {"the transcript's working gives way to a pane still for long",
       evidence(true, std::nullopt, transcript_working, 600, 900), S::kWaiting,
       Src::kPane, ago(600)},
      {"without either, a pane that changed lately is working",
       evidence(true, std::nullopt, std::nullopt, 20, 900), S::kWorking,
       Src::kPane, std::nullopt},
      {"a still pane waits since its last change",
       evidence(true, std::nullopt, std::nullopt, 600, 900), S::kWaiting,
       Src::kPane, ago(600)},
      {"a pane the watchdog has not looked at is unknown",
       evidence(true, std::nullopt, std::nullopt, 5, 0), S::kUnknown,
       Src::kPane, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Activity a = resolve_activity(c.evidence, kNow);
    EXPECT_EQ(activity_state_name(a.state), activity_state_name(c.state));
    EXPECT_EQ(activity_source_name(a.source), activity_source_name(c.source));
    // since is compared as an optional, so a case expecting nullopt fails if any time is set.
    EXPECT_EQ(a.since, c.since);
  }
}

// A hook record that says working or needs_you against the transcript's
// turn end and a still pane.
TEST(ResolveActivity, BusyHooksGiveWayToEvidence) {
  // A transcript turn end as waiting, with the time chosen per case through turn_end(n).
  Activity ended;
  ended.state = S::kWaiting;
  ended.source = Src::kTranscript;
  ended.detail = "API error";
  auto turn_end = [&](int ago_seconds) {
    Activity a = ended;
    a.since = ago(ago_seconds);
    return a;
  };
  struct Case {
    const char* name;
    HookActivity hooks;
    std::optional<Activity> turn_end;
    int pane_changed_ago;
    std::uint64_t pane_size;
    int stale_after;
    S state;
    Src source;
    std::optional<Timestamp> since;
  };
  // A working record that began since_ago seconds back but whose latest event came at_ago seconds
  // back; the stale check measures from at, while the shown since stays at the start.
  auto working_at = [](int since_ago, int at_ago) {
    HookActivity h = hooks(S::kWorking, since_ago);
    h.at = ago(at_ago);
    return h;
  };
  // Example: events stop at 800 s and the pane moved 300 s ago; the later sign is 300 s, which is
  // past 180, so the result is waiting since 300 s. In the setting case, the event at 100 s beats
  // the pane at 800 s, and 100 is past a 60 s window. needs_you is never aged out.
  const std::vector<Case> cases = {
      {"the turn ended after the latest event",
       working_at(60, 40), turn_end(30), 30, 900, 180, S::kWaiting,
       Src::kTranscript, ago(30)},
      {"the turn ended at the very time of the latest event",
       working_at(60, 40), turn_end(40), 30, 900, 180, S::kWaiting,
       Src::kTranscript, ago(40)},
      {"an end older than the latest event is an earlier turn's",
       working_at(60, 40), turn_end(50), 30, 900, 180, S::kWorking, Src::kHooks,
       ago(60)},
      {"a question refused in the transcript is over too",
       hooks(S::kNeedsYou, 40), turn_end(30), 30, 900, 180, S::kWaiting,
       Src::kTranscript, ago(30)},
      {"a waiting record needs no correction",
       hooks(S::kWaiting, 40), turn_end(30), 30, 900, 180, S::kWaiting,
       Src::kHooks, ago(40)},
      {"working with a still pane and no events for the window is over",
       working_at(900, 600), std::nullopt, 700, 900, 180, S::kWaiting,
       Src::kPane, ago(600)},
      {"the pane's last change counts when it is later",
       working_at(900, 800), std::nullopt, 300, 900, 180, S::kWaiting,
       Src::kPane, ago(300)},
      {"a pane that moved within the window keeps it working",
       working_at(900, 800), std::nullopt, 100, 900, 180, S::kWorking,
       Src::kHooks, ago(900)},
      {"an event within the window keeps it working",
       working_at(900, 100), std::nullopt, 800, 900, 180, S::kWorking,
       Src::kHooks, ago(900)},
      {"the window is a setting",
       working_at(900, 100), std::nullopt, 800, 900, 60, S::kWaiting,
       Src::kPane, ago(100)},
      {"a pane the watchdog has not seen proves nothing",
       working_at(900, 800), std::nullopt, 800, 0, 180, S::kWorking,
       Src::kHooks, ago(900)},
      {"a question may wait for its answer for hours",
       hooks(S::kNeedsYou, 7200), std::nullopt, 7200, 900, 180, S::kNeedsYou,
       Src::kHooks, ago(7200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityEvidence e;
    e.alive = true;
    e.hooks = c.hooks;
    e.turn_end = c.turn_end;
    e.last_activity = ago(c.pane_changed_ago);
    e.last_pane_size = c.pane_size;
    // The window is set per case; FallbackTable left it at the default.
    e.stale_after = std::chrono::seconds(c.stale_after);
    const Activity a = resolve_activity(e, kNow);
    EXPECT_EQ(activity_state_name(a.state), activity_state_name(c.state));
    EXPECT_EQ(activity_source_name(a.source), activity_source_name(c.source));
    EXPECT_EQ(a.since, c.since);
  }
}

// Any value that is not plain digits between 1 and the ten-year cap falls back to 180. The
// 20-digit value overflows long long, so from_chars fails on it.
TEST(ResolveActivity, StaleWindowFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    long long seconds;
  };
  const Case cases[] = {
      {nullptr, 180}, {"5", 5}, {"0", 180}, {"-3", 180},
      {"2x", 180},    {"", 180}, {"99999999999999999999", 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // A value of nullopt leaves the variable unset, which is the first case.
    testing_support::ScopedEnv env(
        "VORDA_RC_STALE_WORKING_SECS",
        c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(stale_working_window().count(), c.seconds);
  }
}

// nlohmann's default object keeps keys sorted, which fixes the order. The detail's markup and
// quotes pass through with only JSON escaping.
TEST(ActivityText, JsonAndLabels) {
  Activity a;
  a.state = S::kNeedsYou;
  a.since = ago(90);
  a.detail = "<b>allow</b> \"rm\"?";
  a.source = Src::kHooks;
  EXPECT_EQ(activity_to_json(a).dump(),
            R"({"detail":"<b>allow</b> \"rm\"?","since":")" + at(90) +
                R"(","source":"hooks","state":"needs_you"})");
  // A default Activity is unknown, sourced from the pane, with a null since and a null detail.
  EXPECT_EQ(
      activity_to_json(Activity{}).dump(),
      R"({"detail":null,"since":null,"source":"pane","state":"unknown"})");

  struct Label {
    S state;
    std::optional<int> since_ago;
    const char* text;
  };
  // Only waiting shows its age: under a minute shows nothing, otherwise only the largest whole
  // unit, so 3 h 1 min prints 3h. Working and needs_you at 600 s and ended at 60 s show no age.
  const Label labels[] = {
      {S::kWorking, 600, "working"},
      {S::kNeedsYou, 600, "needs you"},
      {S::kWaiting, 30, "waiting"},
      {S::kWaiting, 12 * 60, "waiting 12m"},
      {S::kWaiting, 3 * 3600 + 60, "waiting 3h"},
      {S::kWaiting, 3 * 86400, "waiting 3d"},
      {S::kWaiting, std::nullopt, "waiting"},
      {S::kEnded, 60, "ended"},
      {S::kUnknown, std::nullopt, "unknown"},
  };
  for (const Label& l : labels) {
    SCOPED_TRACE(l.text);
    Activity x;
    x.state = l.state;
    if (l.since_ago) x.since = ago(*l.since_ago);
    // The label is computed against the fixed kNow, so every age in the table is exact.
    EXPECT_EQ(activity_label(x, kNow), l.text);
  }
}

}  // namespace
}  // namespace vorda
