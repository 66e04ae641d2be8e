// The session operations against a private HOME, a private tmux server and
// the assistant stand-in: what each one changes in tmux and in the state.
#include <chrono>
#include <set>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sessions/kill.h"
#include "sessions/new_rc_session.h"
#include "sessions/session_settings.h"
#include "state.h"
#include "test_support.h"
#include "tmux/tmux.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::PrivateTmuxServer;
using testing_support::ScopedEnv;
using testing_support::ScopedHome;
using testing_support::TempDir;

// Builds a record in rc mode whose label equals its slug, with last_activity moved idle_hours into
// the past; with the default of 0 it was active just now.
Session recorded(const std::string& name, const std::string& slug,
                 int idle_hours = 0, bool keepalive = false) {
  Session s = new_session_record(name, slug, slug, keepalive, "rc");
  s.last_activity.time -= std::chrono::hours(idle_hours);
  return s;
}

// Replaces the whole stored list in one locked cycle; a failed ASSERT_TRUE ends only this helper,
// not the calling test.
void record_all(const std::vector<Session>& sessions) {
  ASSERT_TRUE(update_state([&](State& state) {
                state.sessions = sessions;
                return true;
              }).ok());
}

// Returns the tmux names in file order; an unreadable state yields a single marker entry, so any
// comparison with an expected list fails visibly.
std::vector<std::string> recorded_names() {
  std::vector<std::string> names;
  auto state = load_state();
  if (!state) return {"<unreadable state>"};
  for (const Session& s : state->sessions) names.push_back(s.tmux_name);
  return names;
}

class SessionOps : public ::testing::Test {
 protected:
  // PATH holds the stand-in as `claude` and the system directories.
  SessionOps() {
    fs::create_directories(bin_.path());
    fs::create_symlink(fs::path(VORDA_TEST_DIR) / "standins" / "claude",
                       bin_.path() / "claude");
  }
  // Runs cat in a new tmux session, so the pane stays open and shows whatever is typed into it.
  void start_shell(const std::string& name) {
    ASSERT_TRUE(tmux_new_session(name, home_.root().string(), "cat").ok());
  }

  ScopedHome home_;
  PrivateTmuxServer tmux_;
  // Members are built in declaration order, and path_ reads bin_.path(), so bin_ must stay above
  // it; on teardown PATH is restored before the directory goes.
  TempDir bin_{"vorda-ops-bin"};
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  ScopedEnv url_delay_{"CLAUDE_STANDIN_URL_DELAY", "0"};
};

// The cases: 25 idle hours pass a 24-hour threshold and 23 do not. A keepalive session counts only
// when include_keepalive is set. A zero threshold makes a session that was active just now stale.
// The largest possible threshold keeps even 1000 idle hours fresh.
TEST(StaleRule, Table) {
  const Timestamp now = Timestamp::now();
  struct Case {
    int idle_hours;
    bool keepalive;
    std::uint64_t threshold;
    bool include_keepalive;
    bool stale;
  } cases[] = {
      {25, false, 24, false, true},    {23, false, 24, false, false},
      {25, true, 24, false, false},    {25, true, 24, true, true},
      {0, false, 0, false, true},      {1000, false, ~0ull, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.idle_hours << "h idle, threshold "
                                    << c.threshold << ", keepalive "
                                    << c.keepalive);
    EXPECT_EQ(is_stale(recorded("s", "s", c.idle_hours, c.keepalive), now,
                       c.threshold, c.include_keepalive),
              c.stale);
  }
}

TEST_F(SessionOps, NewRecordsTheSessionWithItsUrl) {
  NewRcSessionRequest wanted;
  wanted.label = "Ops test";
  wanted.cwd = home_.root().string();
  wanted.cwd_given = true;
  wanted.keepalive = true;
  // The wait hook is a fixed 1.5 s pause; after it the test expects a claude.ai code URL in the
  // returned record.
  wanted.wait_for_url = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  };
  auto made = new_rc_session(wanted);
  ASSERT_TRUE(made.ok()) << made.error().message;
  ASSERT_EQ(made->outcome, NewRcSessionOutcome::kCreated);
  EXPECT_TRUE(tmux_has_session(made->session.tmux_name));
  ASSERT_TRUE(made->session.rc_url.has_value());
  EXPECT_TRUE(made->session.rc_url->starts_with("https://claude.ai/code/"));
  auto state = load_state();
  ASSERT_EQ(state->sessions.size(), 1u);
  EXPECT_EQ(state->sessions[0].tmux_name, made->session.tmux_name);
  EXPECT_TRUE(state->sessions[0].keepalive);
  // The label "Ops test" is stored with the slug "ops-test".
  EXPECT_EQ(state->sessions[0].label_slug, "ops-test");
}

TEST_F(SessionOps, NewRefusesWhatCannotWorkBeforeStartingAnything) {
  NewRcSessionRequest bad_cwd;
  bad_cwd.label = "x";
  bad_cwd.cwd = "relative/dir";
  bad_cwd.cwd_given = true;
  auto refused = new_rc_session(bad_cwd);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->outcome, NewRcSessionOutcome::kBadCwd);
  EXPECT_FALSE(refused->problem.empty());

  // With an unparseable state file, new_rc_session must return the parse error naming the file.
  home_.write_file("{ not json");
  NewRcSessionRequest unreadable;
  unreadable.label = "x";
  auto failed = new_rc_session(unreadable);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message,
            "parse state file " + home_.file().string());

  // The state is still unparseable here, yet the expected outcome is kNoAssistant with no tmux
  // session, so the assistant is looked up before the state is read.
  ScopedEnv no_claude("PATH", "/usr/bin:/bin");
  auto missing = new_rc_session(unreadable);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->outcome, NewRcSessionOutcome::kNoAssistant);
  EXPECT_TRUE(tmux_list_sessions().empty());
}

TEST_F(SessionOps, KillEndsRecordedSessionsAndUnrecordedOnlyWhenAllowed) {
  start_shell("rec-one");
  start_shell("usershell");
  record_all({recorded("rec-one", "one")});

  // Without permission an unrecorded name gives kNotFound, and its tmux session survives.
  auto left = kill_session("usershell", UnrecordedSessions::kLeaveAlone);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->outcome, KillOutcome::kNotFound);
  EXPECT_TRUE(tmux_has_session("usershell"));

  // The slug "one" resolves to rec-one, which is killed and dropped from the record.
  auto by_slug = kill_session("one", UnrecordedSessions::kLeaveAlone);
  ASSERT_TRUE(by_slug.ok());
  EXPECT_EQ(by_slug->outcome, KillOutcome::kKilledRecorded);
  EXPECT_EQ(by_slug->killed, std::vector<std::string>{"rec-one"});
  EXPECT_FALSE(tmux_has_session("rec-one"));
  EXPECT_TRUE(recorded_names().empty());

  // kKillByExactName takes the name literally, so the pattern user* ends nothing.
  auto glob = kill_session("user*", UnrecordedSessions::kKillByExactName);
  ASSERT_TRUE(glob.ok());
  EXPECT_NE(glob->outcome, KillOutcome::kKilledUnrecorded);
  EXPECT_TRUE(tmux_has_session("usershell"));

  auto exact = kill_session("usershell", UnrecordedSessions::kKillByExactName);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->outcome, KillOutcome::kKilledUnrecorded);
  EXPECT_FALSE(tmux_has_session("usershell"));
}

TEST_F(SessionOps, KillStaleEndsOnlyStaleSessionsAndOnlyThoseShown) {
  for (const char* name : {"old", "old-kept", "fresh", "old-unlisted"}) {
    start_shell(name);
  }
  record_all({recorded("old", "old", 30), recorded("old-kept", "k", 30, true),
              recorded("fresh", "fresh", 1),
              recorded("old-unlisted", "u", 30)});
  // The idle hours are 30, 30 with keepalive, 1 and 30; only "old" is stale, not kept alive and
  // listed in `only`.
  KillStaleRequest wanted;
  wanted.idle_hours = 24;
  wanted.only = std::set<std::string>{"old", "old-kept", "fresh"};
  auto killed = kill_stale_sessions(wanted);
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(*killed, std::vector<std::string>{"old"});
  EXPECT_FALSE(tmux_has_session("old"));
  EXPECT_EQ(recorded_names(),
            (std::vector<std::string>{"old-kept", "fresh", "old-unlisted"}));

  // Without the filter and with keepalive counted, the two remaining stale sessions end, reported
  // in record order; "fresh" survives.
  wanted.only.reset();
  wanted.include_keepalive = true;
  killed = kill_stale_sessions(wanted);
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(*killed, (std::vector<std::string>{"old-kept", "old-unlisted"}));
  EXPECT_EQ(recorded_names(), std::vector<std::string>{"fresh"});
}

TEST_F(SessionOps, RelabelKeepaliveAndUrl) {
  // One session's slug is another one's tmux name.
  Session a = recorded("alpha", "beta");
  Session b = recorded("beta", "other");
  record_all({a, b});

  // kFirstEither reaches alpha first through its slug "beta", and the new slug is returned as
  // "first-either".
  auto first = relabel_session("beta", "First Either", TargetMatch::kFirstEither);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(**first, "first-either");
  EXPECT_EQ(load_state()->sessions[0].label, "First Either");

  // kTmuxNameFirst prefers the second record, whose tmux name is literally beta.
  auto named = relabel_session("beta", "By Name", TargetMatch::kTmuxNameFirst);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(load_state()->sessions[1].label, "By Name");
  // An unmatched target is a success that carries no slug.
  EXPECT_FALSE(relabel_session("nobody", "x", TargetMatch::kFirstEither)
                   ->has_value());

  // set_keepalive resolves the tmux name here and returns false, not an error, when nothing
  // matches.
  EXPECT_TRUE(*set_keepalive("alpha", true));
  EXPECT_TRUE(load_state()->sessions[0].keepalive);
  EXPECT_FALSE(*set_keepalive("nobody", true));

  // The URL is read from the pane: once when missing, again when asked.
  start_shell("alpha");
  ASSERT_TRUE(
      tmux_send_keys("alpha", "https://claude.ai/code/session_first").ok());
  std::optional<std::string> url;
  // Polls up to 50 times, 50 ms apart, because the typed text reaches the pane some time after
  // send-keys returns.
  for (int i = 0; i < 50 && !url; ++i) {
    url = refresh_rc_url("alpha", UrlRefresh::kIfMissing)->rc_url;
    if (!url) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(url, "https://claude.ai/code/session_first");
  ASSERT_TRUE(
      tmux_send_keys("alpha", "https://claude.ai/code/session_second").ok());
  // Gives the second URL time to appear; kIfMissing must still return the first because a URL is
  // already recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(refresh_rc_url("alpha", UrlRefresh::kIfMissing)->rc_url,
            "https://claude.ai/code/session_first");
  // kAlways reads the pane again; the newer URL is expected to replace the stored one, in the
  // answer and in the state file.
  EXPECT_EQ(refresh_rc_url("alpha", UrlRefresh::kAlways)->rc_url,
            "https://claude.ai/code/session_second");
  EXPECT_EQ(load_state()->sessions[0].rc_url,
            "https://claude.ai/code/session_second");
  // `found` stays false for a target that matches no session.
  EXPECT_FALSE(refresh_rc_url("nobody", UrlRefresh::kAlways)->found);
}

}  // namespace
}  // namespace vorda
