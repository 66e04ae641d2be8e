/*
 * Tests check_injectable against a table of names and texts, and inject against real tmux sessions
 * running cat. The record helper writes a state file holding one "rc" session whose last_activity
 * is the Unix epoch, so a refresh shows up as a later time. Captured pane text shows whether cat
 * received the typed text.
 */
#include "sessions/inject.h"

#include <string>

#include <gtest/gtest.h>

#include "sessions/operation_test_fixture.h"
#include "state.h"
#include "tmux/tmux.h"

namespace vorda {
namespace {

TEST(CheckInjectable, RefusesWhatTmuxWouldNotTakeAsGiven) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  // Tab and newline are typeable. A NUL (kept by the explicit length 8), a bell, a lone 0xFF byte,
  // an empty name and a name with ':' are refused.
  const Case cases[] = {
      {"vorda-x", "hello\tworld\nagain", true},
      {"vorda-x", "", false},
      {"", "hello", false},
      {"a:b", "hello", false},
      {"vorda-x", std::string("nul\0byte", 8), false},
      {"vorda-x", "bell\a", false},
      {"vorda-x", "\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.text);
    EXPECT_EQ(check_injectable(c.name, c.text).ok(), c.ok);
  }
  EXPECT_EQ(check_injectable("vorda-x", "").error().message,
            "text cannot be empty");
}

class InjectOperation : public testing_support::SessionOperationTest {
 protected:
  void record(const std::string& name) {
    State state;
    state.sessions.push_back(
        new_session_record(name, "label", "label", false, "rc"));
    // Epoch activity gives the refresh check in TypesTheTextAndRefreshesActivity a known floor.
    state.sessions.back().last_activity = Timestamp::from_unix_seconds(0);
    home_.write_file(serialize_state(state));
  }
};

TEST_F(InjectOperation, ReachesOnlyRecordedLiveSessions) {
  // No state file has been written yet; the load still succeeds and the live session is
  // unrecorded.
  ASSERT_TRUE(tmux_new_session("vorda-stray", "/tmp", "cat").ok());
  auto stray = inject("vorda-stray", "hello");
  ASSERT_TRUE(stray.ok()) << stray.error().message;
  EXPECT_EQ(stray->outcome, Injected::Outcome::kNotRecorded);

  record("vorda-gone");
  auto gone = inject("vorda-gone", "hello");
  ASSERT_TRUE(gone.ok()) << gone.error().message;
  EXPECT_EQ(gone->outcome, Injected::Outcome::kNoTmuxSession);

  // check_injectable runs before the state and tmux lookups, so bad text is kRefused even though
  // this session's tmux is gone.
  auto refused = inject("vorda-gone", "bell\a");
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->outcome, Injected::Outcome::kRefused);
  EXPECT_FALSE(refused->refusal.empty());
}

TEST_F(InjectOperation, TypesTheTextAndRefreshesActivity) {
  ASSERT_TRUE(tmux_new_session("vorda-live", "/tmp", "cat").ok());
  record("vorda-live");
  auto typed = inject("vorda-live", "typed by the test");
  ASSERT_TRUE(typed.ok()) << typed.error().message;
  EXPECT_EQ(typed->outcome, Injected::Outcome::kTyped);

  auto state = load_state();
  ASSERT_TRUE(state.ok());
  EXPECT_GT(state->sessions[0].last_activity, Timestamp::from_unix_seconds(0));
  auto pane = tmux_capture_pane("vorda-live", 50);
  ASSERT_TRUE(pane.ok());
  EXPECT_NE(pane->find("typed by the test"), std::string::npos);
}

TEST_F(InjectOperation, UnreadableStateTypesNothing) {
  ASSERT_TRUE(tmux_new_session("vorda-live", "/tmp", "cat").ok());
  // Both checks together show that the load fails before send-keys, so the pane never receives the
  // text.
  home_.write_file("{ not json");
  EXPECT_FALSE(inject("vorda-live", "never typed").ok());
  auto pane = tmux_capture_pane("vorda-live", 50);
  ASSERT_TRUE(pane.ok());
  EXPECT_EQ(pane->find("never typed"), std::string::npos);
}

}  // namespace
}  // namespace vorda
