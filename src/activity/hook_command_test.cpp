/*
 * Runs run_hook end to end against a scratch home, whose directory holds the hook log and the
 * activity records and whose file() is the state file, and checks the outcome returned, the record
 * written and the log line. The fixture's run helper feeds the payload through a real pipe from a
 * second thread and pins the clock, so records and log lines compare exactly. The tests cover both
 * ways a session is found (the name variable and the transcript binding), the tmux pane as the
 * launch's identity, and each kind of refused input.
 */
#include "activity/hook_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "activity/activity_store.h"
#include "fd.h"
#include "file_io.h"
#include "state.h"
#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::ScopedHome;

// A fixed instant, so a record's time and a log line's prefix (kHookNow.to_rfc3339()) can be
// compared exactly.
const Timestamp kHookNow = Timestamp::from_unix_seconds(1'750'000'000);

// The ScopedEnv members keep VORDA_RC_TMUX_NAME, TMUX and TMUX_PANE unset for every test, so a
// test sees only the name or pane it sets itself and never the environment the test binary happens
// to run in.
class HookCommandTest : public ::testing::Test {
 protected:
  // The writer of a payload the hook stopped reading must get EPIPE, not
  // end the test binary (the program itself ignores SIGPIPE in main).
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  // Runs the hook with `payload` on its standard input (written by a
  // thread, so a payload larger than a pipe's buffer works too).
  HookOutcome run(const std::string& payload,
                  std::size_t max = kHookInputMaxBytes,
                  bool close_input = true) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    // The payload is written while run_hook reads; writing it first from this thread would block
    // for good once it outgrows the pipe's buffer.
    std::thread writer([&] {
      (void)write_all(write_end.get(), payload);
      // Closing the write end gives the hook its end of input; with close_input false the write
      // end stays open until run returns, so the hook can only stop by size or by timeout.
      if (close_input) write_end.reset();
    });
    HookSetup setup;
    setup.input_fd = read_end.get();
    setup.max_input = max;
    // Short, so a test that stalls fails quickly rather than hanging.
    setup.input_timeout = std::chrono::milliseconds(300);
    setup.clock = [] { return kHookNow; };
    HookOutcome outcome = run_hook(setup);
    // Must come before join: a writer blocked on a full pipe (the 300000-byte payload read only up
    // to its 200000-byte limit) returns only once the read end is closed.
    read_end.reset();  // a writer stuck on a full pipe gets EPIPE
    writer.join();
    return outcome;
  }

  std::optional<HookActivity> record(const std::string& name) {
    return read_hook_activity((home_.dir() / "activity").string(), name);
  }
  std::string log() {
    return testing_support::read_file(home_.dir() / "hook.log");
  }

  ScopedHome home_;
  ScopedEnv no_name_{"VORDA_RC_TMUX_NAME", std::nullopt};
  ScopedEnv no_tmux_{"TMUX", std::nullopt};
  ScopedEnv no_pane_{"TMUX_PANE", std::nullopt};
};

// With the name set, the session is found without loading the state file and this first event
// needs no binding check, so the state file is never created; a PreToolUse event records working,
// with the tool's name as detail.
TEST_F(HookCommandTest, SessionNamedByTheLauncherIsRecorded) {
  ScopedEnv name("VORDA_RC_TMUX_NAME", "vorda-fix-0101-abcd");
  EXPECT_EQ(
      run(R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"make"}})"),
      HookOutcome::kRecorded);
  auto r = record("vorda-fix-0101-abcd");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, ActivityState::kWorking);
  EXPECT_EQ(r->detail, "Bash");
  EXPECT_EQ(r->session_id, "s1");
  EXPECT_EQ(r->at, kHookNow);
  EXPECT_FALSE(fs::exists(home_.dir() / "hook.log"));
  // Nothing goes near the state file.
  EXPECT_FALSE(fs::exists(home_.file()));
}

// Only the session whose transcript_uuid equals the event's session_id gets a record; the other
// session is there to prove it is left alone.
TEST_F(HookCommandTest, WithoutTheNameTheTranscriptBindingFindsTheSession) {
  State state;
  Session bound = new_session_record("vorda-chat-0101-beef", "chat", "chat",
                                     false, "interactive");
  bound.transcript_uuid = "uuid-1";
  state.sessions.push_back(
      new_session_record("vorda-other-0101-0000", "o", "o", false, "rc"));
  state.sessions.push_back(bound);
  ASSERT_TRUE(save_state(state).ok());

  EXPECT_EQ(run(R"({"session_id":"uuid-1","hook_event_name":"Stop"})"),
            HookOutcome::kRecorded);
  auto r = record("vorda-chat-0101-beef");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, ActivityState::kWaiting);
  EXPECT_FALSE(record("vorda-other-0101-0000"));

  // The user's own assistant elsewhere is none of this program's business:
  // nothing recorded, nothing logged.
  EXPECT_EQ(run(R"({"session_id":"uuid-9","hook_event_name":"Stop"})"),
            HookOutcome::kNotOurs);
  // No session_id at all: find_target gives up before reading the state file.
  EXPECT_EQ(run(R"({"hook_event_name":"Stop"})"), HookOutcome::kNotOurs);
  EXPECT_FALSE(fs::exists(home_.dir() / "hook.log"));
}

// The name says which session, but the state file binds it to s-own, so events of another
// conversation started inside it change nothing.
TEST_F(HookCommandTest, ABoundSessionHearsOnlyItsOwnConversation) {
  const std::string name = "vorda-chat-0101-beef";
  ScopedEnv named("VORDA_RC_TMUX_NAME", name);
  State state;
  Session bound =
      new_session_record(name, "chat", "chat", false, "interactive");
  bound.transcript_uuid = "s-own";
  state.sessions.push_back(bound);
  ASSERT_TRUE(save_state(state).ok());

  // A `claude -p` run by a tool in the session inherits its name.
  EXPECT_EQ(run(R"({"session_id":"s-nested","hook_event_name":"SessionStart","source":"startup"})"),
            HookOutcome::kUnchanged);
  // Even with no record yet, the nested SessionStart does not create one.
  EXPECT_FALSE(record(name));
  EXPECT_EQ(run(R"({"session_id":"s-own","hook_event_name":"UserPromptSubmit"})"),
            HookOutcome::kRecorded);
  EXPECT_EQ(run(R"({"session_id":"s-nested","hook_event_name":"SessionEnd","reason":"other"})"),
            HookOutcome::kUnchanged);
  auto r = record(name);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, ActivityState::kWorking);
  EXPECT_EQ(r->session_id, "s-own");
}

// The launch is TMUX and TMUX_PANE joined by a space, as launch_of_environment builds it.
TEST_F(HookCommandTest, TheLaunchIsKnownByItsTmuxPane) {
  const std::string name = "vorda-fix-0101-abcd";
  ScopedEnv named("VORDA_RC_TMUX_NAME", name);
  ScopedEnv server("TMUX", "/tmp/tmux-1000/default,4242,0");
  {
    ScopedEnv pane("TMUX_PANE", "%3");
    ASSERT_EQ(run(R"({"session_id":"s1","hook_event_name":"UserPromptSubmit"})"),
              HookOutcome::kRecorded);
    // A nested run in the same pane stays out.
    EXPECT_EQ(run(R"({"session_id":"s2","hook_event_name":"SessionStart","source":"startup"})"),
              HookOutcome::kUnchanged);
  }
  auto r = record(name);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->launch, "/tmp/tmux-1000/default,4242,0 %3");
  // The same name started again (the old assistant killed without a
  // SessionEnd): the new assistant's conversation is the session's.
  ScopedEnv pane("TMUX_PANE", "%8");
  // Pane %8 is a different launch from %3, so the SessionStart of s2 now takes the session over
  // instead of being ignored as a nested run.
  EXPECT_EQ(run(R"({"session_id":"s2","hook_event_name":"SessionStart","source":"startup"})"),
            HookOutcome::kRecorded);
  r = record(name);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, ActivityState::kWaiting);
  EXPECT_EQ(r->session_id, "s2");
  EXPECT_EQ(r->launch, "/tmp/tmux-1000/default,4242,0 %8");
}

TEST_F(HookCommandTest, BadInputIsIgnoredWithALogLine) {
  ScopedEnv name("VORDA_RC_TMUX_NAME", "vorda-fix-0101-abcd");
  struct Case {
    std::string payload;
    std::size_t max;
    std::string logged;
  };
  // Byte counts in the log are the payload's sizes: 15, 2 and 19 bytes; the oversized payload is
  // refused before parsing, and the line names the limit instead.
  const Case cases[] = {
      {"not json at all", kHookInputMaxBytes,
       "[hook] ignored: not JSON (15 bytes)"},
      {"[]", kHookInputMaxBytes, "[hook] ignored: not a JSON object (2 bytes)"},
      {R"({"session_id":"s1"})", kHookInputMaxBytes,
       "[hook] ignored: no hook_event_name (19 bytes)"},
      {std::string(300000, ' '), 200000,
       "[hook] ignored: input larger than 200000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // Removing the log first makes each case's log exactly one line.
    fs::remove(home_.dir() / "hook.log");
    EXPECT_EQ(run(c.payload, c.max), HookOutcome::kBadInput);
    EXPECT_EQ(log(), kHookNow.to_rfc3339() + " " + c.logged + "\n");
  }
  EXPECT_FALSE(record("vorda-fix-0101-abcd"));
}

// Builds its own pipe rather than using run, so the write end stays open with half an event in it
// for the whole call and the 200 ms timeout must end the read.
TEST_F(HookCommandTest, AWriterThatNeverFinishesIsGivenUpOn) {
  ScopedEnv name("VORDA_RC_TMUX_NAME", "vorda-fix-0101-abcd");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  ASSERT_TRUE(write_all(write_end.get(), "{\"hook_event_name\":").ok());
  HookSetup setup;
  setup.input_fd = read_end.get();
  setup.input_timeout = std::chrono::milliseconds(200);
  setup.clock = [] { return kHookNow; };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_hook(setup), HookOutcome::kBadInput);
  // Two seconds is a loose bound; the point is that the read does not wait for a writer that never
  // finishes.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(2));
  EXPECT_EQ(log(), kHookNow.to_rfc3339() +
                       " [hook] ignored: no end of input within 200 ms\n");
}

// A value that fails is_activity_name is refused and logged with debug_quoted quoting.
TEST_F(HookCommandTest, ANameThatCannotBeASessionIsLogged) {
  ScopedEnv name("VORDA_RC_TMUX_NAME", "../../etc/passwd");
  EXPECT_EQ(run(R"({"hook_event_name":"Stop"})"), HookOutcome::kBadInput);
  EXPECT_EQ(log(), kHookNow.to_rfc3339() +
                       " [hook] ignored: VORDA_RC_TMUX_NAME is not a session "
                       "name: \"../../etc/passwd\"\n");
  // The name is refused before activity_dir is asked for, so nothing is created on disk.
  EXPECT_FALSE(fs::exists(home_.dir() / "activity"));
}

// A permission_prompt notification means the user must answer; its message is kept as detail byte
// for byte, as it holds no control characters.
TEST_F(HookCommandTest, MarkupInAPayloadIsStoredAsPlainData) {
  ScopedEnv name("VORDA_RC_TMUX_NAME", "vorda-fix-0101-abcd");
  const std::string message = "<script>alert('x')</script> $(rm -rf ~) `id`";
  EXPECT_EQ(
      run(R"({"session_id":"s1","hook_event_name":"Notification","notification_type":"permission_prompt","message":")" +
          message + "\"}"),
      HookOutcome::kRecorded);
  auto r = record("vorda-fix-0101-abcd");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, ActivityState::kNeedsYou);
  EXPECT_EQ(r->detail, message);
}

TEST_F(HookCommandTest, UnknownEventsLeaveTheRecordAlone) {
  ScopedEnv name("VORDA_RC_TMUX_NAME", "vorda-fix-0101-abcd");
  ASSERT_EQ(
      run(R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","prompt":"hi"})"),
      HookOutcome::kRecorded);
  // An event apply_hook_event does not know yields no new record, so the UserPromptSubmit record
  // stays.
  EXPECT_EQ(run(R"({"session_id":"s1","hook_event_name":"FutureEvent"})"),
            HookOutcome::kUnchanged);
  auto r = record("vorda-fix-0101-abcd");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->event, "UserPromptSubmit");
}

}  // namespace
}  // namespace vorda
