#include "watchdog/watchdog_tick.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <tuple>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/activity_store.h"
#include "tmux/tmux.h"
#include "transcripts/thread_owners.h"
#include "watchdog/activity_records.h"
#include "watchdog/watchdog_test_fixture.h"

namespace vorda {
namespace {

using testing_support::make_session;
using testing_support::read_file;
using testing_support::write_file;

const Timestamp kBefore = Timestamp::from_unix_seconds(1'700'000'000);
const Timestamp kTick = Timestamp::from_unix_seconds(1'700'000'900);

class WatchdogTickTest : public testing_support::WatchdogWorld {
 protected:
  // A tick at the fixed time kTick that scans the fake process table.
  Status tick() {
    WatchdogTickSetup setup;
    setup.clock = [] { return kTick; };
    setup.proc_root = proc_.string();
    return watchdog_tick(setup);
  }

  // A fake /proc entry and, optionally, the assistant's session file for it.
  void fake_process(const std::string& pid,
                    const std::vector<std::string>& args,
                    std::optional<std::string> session_file = std::nullopt) {
    std::string cmdline;
    for (const std::string& a : args) cmdline += a + '\0';
    write_file(proc_ / pid / "cmdline", cmdline);
    if (session_file) {
      write_file(home_ / ".claude" / "sessions" / (pid + ".json"),
                 *session_file);
    }
  }
};

TEST_F(WatchdogTickTest, LiveSessionWithoutUrlGetsItAndActivityIsRecorded) {
  start_tmux_session("live", "printf 'Continue at https://claude.ai/code/session_abc\\n'; exec sleep 600");
  wait_for_pane_text("live", "session_abc");
  State state;
  state.sessions.push_back(make_session("live", kBefore));
  write_state(state);

  ASSERT_TRUE(tick().ok());

  State after_state = read_state();
  const Session& s = after_state.sessions.at(0);
  EXPECT_EQ(s.rc_url, "https://claude.ai/code/session_abc");
  EXPECT_EQ(s.last_pane_size, capture("live").size());
  EXPECT_NE(s.last_pane_size, 0u);
  EXPECT_EQ(s.last_activity, kTick);
  EXPECT_EQ(s.created_at, kBefore);
}

TEST_F(WatchdogTickTest, KnownUrlIsKeptAndSamePaneLengthIsNoActivity) {
  start_tmux_session("live", "printf 'https://claude.ai/code/session_new\\n'; exec sleep 600");
  wait_for_pane_text("live", "session_new");
  State state;
  Session s = make_session("live", kBefore);
  s.rc_url = "https://claude.ai/code/session_old";
  // Same byte length as what the pane shows now, though the text differs.
  s.last_pane_size = capture("live").size();
  state.sessions.push_back(s);
  write_state(state);

  ASSERT_TRUE(tick().ok());

  State after_state = read_state();
  const Session& after = after_state.sessions.at(0);
  EXPECT_EQ(after.rc_url, "https://claude.ai/code/session_old");
  EXPECT_EQ(after.last_activity, kBefore);
  EXPECT_EQ(after.last_pane_size, s.last_pane_size);
}

// A remote-control session restarts as one; an interactive session takes up
// its transcript's conversation again, or starts afresh without one; each
// in the directory it recorded (the default for records without one).
TEST_F(WatchdogTickTest, DeadKeepaliveSessionIsRestartedTheWayItWasStarted) {
  struct Case {
    const char* what;
    const char* mode;
    std::optional<std::string> transcript;
    std::optional<std::string> cwd;
    const char* expected_dir;
    const char* expected_args;  // after the quoted claude path
  };
  const std::string dir = (home_ / "work dir").string();
  std::filesystem::create_directories(dir);
  const Case cases[] = {
      {"remote control, no directory recorded", "rc", std::nullopt,
       std::nullopt, "/home/vorda/project",
       " remote-control --permission-mode bypassPermissions --name 'kept'\n"},
      {"remote control in its directory", "rc", std::nullopt, dir, dir.c_str(),
       " remote-control --permission-mode bypassPermissions --name 'kept'\n"},
      {"interactive with a transcript resumes it", "interactive",
       "0b7e1f0c-1111-4222-8333-944445555666", dir, dir.c_str(),
       " --resume '0b7e1f0c-1111-4222-8333-944445555666' --permission-mode "
       "bypassPermissions -n 'it'\\''s kept'\n"},
      {"interactive without a transcript starts afresh", "interactive",
       std::nullopt, dir, dir.c_str(),
       " --permission-mode bypassPermissions -n 'it'\\''s kept'\n"},
  };
  install_claude_standin();
  auto tmux_log = install_logging_tmux();
  const std::string claude_path = (bin_ / "claude").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmux_kill_session("kept");
    std::filesystem::remove(tmux_log);
    State state;
    Session s = make_session("kept", kBefore);
    s.keepalive = true;
    s.label = "it's kept";
    s.rc_url = "https://claude.ai/code/session_old";
    s.last_pane_size = 123;
    s.mode = c.mode;
    s.transcript_uuid = c.transcript;
    s.cwd = c.cwd;
    state.sessions.push_back(s);
    write_state(state);

    ASSERT_TRUE(tick().ok());

    EXPECT_TRUE(tmux_session_exists("kept"));
    State after_state = read_state();
    const Session& after = after_state.sessions.at(0);
    EXPECT_EQ(after.last_activity, kTick);
    EXPECT_EQ(after.rc_url, "https://claude.ai/code/session_old");
    EXPECT_EQ(after.last_pane_size, 123u);
    EXPECT_EQ(after.mode, c.mode);
    EXPECT_EQ(after.label, "it's kept");
    EXPECT_EQ(after.transcript_uuid, c.transcript);
    EXPECT_EQ(after.cwd, c.cwd);

    std::string calls = read_file(tmux_log);
    EXPECT_NE(calls.find(fmt::format("new-session\n-d\n-s\nkept\n-c\n{}\n",
                                     c.expected_dir)),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find(fmt::format(
                  "export VORDA_RC_LABEL='it'\\''s kept' "
                  "VORDA_RC_TMUX_NAME='kept'; '{}'{}",
                  claude_path, c.expected_args)),
              std::string::npos)
        << calls;
  }
  tmux_kill_session("kept");
}

TEST_F(WatchdogTickTest, DeadSessionsStayDeadUnlessKeepaliveAndClaudeFound) {
  struct Case {
    const char* what;
    bool keepalive;
    bool claude_installed;
  };
  const Case cases[] = {
      {"not keepalive, claude present", false, true},
      {"keepalive, no claude", true, false},
      {"neither", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(bin_ / "claude");
    if (c.claude_installed) install_claude_standin();
    State state;
    Session s = make_session("gone", kBefore);
    s.keepalive = c.keepalive;
    s.rc_url = "https://claude.ai/code/session_old";
    s.last_pane_size = 77;
    state.sessions.push_back(s);
    write_state(state);
    std::string before = read_file(state_file());

    ASSERT_TRUE(tick().ok());

    EXPECT_FALSE(tmux_session_exists("gone"));
    // Nothing about the session changed, so the saved file is identical.
    EXPECT_EQ(read_file(state_file()), before);
  }
}

TEST_F(WatchdogTickTest, BridgeIdsOfAssistantProcessesFillThreadsCse) {
  fake_process("101", {"/home/u/.local/bin/claude", "remote-control", "--session-id", "cse_abc"},
               R"({"pid":101,"sessionId":"u1","bridgeSessionId":"cse_abc"})");
  fake_process("102", {"/opt/x/2.1.113", "--session-id", "cse_def"},
               R"({"sessionId":"u2"})");
  // A bare program name is not the assistant.
  fake_process("103", {"claude", "--session-id", "cse_ghi"},
               R"({"sessionId":"u3"})");
  // The id after --session-id must be a bridge id.
  fake_process("104", {"/usr/bin/claude", "--session-id", "abc"},
               R"({"sessionId":"u4"})");
  // No session file for this process in our HOME.
  fake_process("105", {"/usr/bin/claude", "--session-id", "cse_jkl"});
  // sessionId present but not text.
  fake_process("106", {"/usr/bin/claude", "--session-id", "cse_mno"},
               R"({"sessionId":6})");
  // Malformed session file.
  fake_process("107", {"/usr/bin/claude", "--session-id", "cse_pqr"},
               "{not json");
  // Not a process directory.
  fake_process("self", {"/usr/bin/claude", "--session-id", "cse_self"});
  write_file(home_ / ".claude" / "sessions" / "self.json", R"({"sessionId":"uself"})");

  State state;
  state.threads_cse["u1"] = "cse_stale";    // replaced
  state.threads_cse["ended"] = "cse_gone";  // its process ended: kept
  write_state(state);

  ASSERT_TRUE(tick().ok());

  std::map<std::string, std::string> expected = {
      {"u1", "cse_abc"}, {"u2", "cse_def"}, {"ended", "cse_gone"}};
  EXPECT_EQ(read_state().threads_cse, expected);
}

// The tick tells the thread listing which session each transcript belongs
// to; the state file does not carry it.
TEST_F(WatchdogTickTest, RecordsTheTmuxSessionEachTranscriptIsWrittenIn) {
  clear_thread_owners();
  fake_process("201", {"/usr/bin/claude", "--session-id", "cse_own"},
               R"({"sessionId":"u-owned"})");
  using namespace std::string_literals;
  write_file(proc_ / "201" / "environ", "VORDA_RC_TMUX_NAME=vorda-x\0"s);
  fake_process("202", {"/usr/bin/claude"}, R"({"sessionId":"u-unknown"})");
  write_state(State{});

  ASSERT_TRUE(tick().ok());

  EXPECT_EQ(*thread_owners(), (ThreadOwnerMap{{"u-owned", "vorda-x"}}));
  EXPECT_EQ(read_state().threads_cse,
            (std::map<std::string, std::string>{{"u-owned", "cse_own"}}));
  clear_thread_owners();
}

TEST_F(WatchdogTickTest, UnparseableStateFileIsReportedAndNeverRewritten) {
  install_claude_standin();
  const std::string broken = "{\"sessions\": [ {\"tmux_name\": \"x\"";
  write_file(state_file(), broken);
  fake_process("101", {"/usr/bin/claude", "--session-id", "cse_abc"},
               R"({"sessionId":"u1"})");

  for (int i = 0; i < 2; ++i) {
    Status result = tick();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "parse state file " + state_file().string());
  }
  EXPECT_EQ(read_file(state_file()), broken);
  EXPECT_FALSE(std::filesystem::exists(home_ / ".vorda-rc" / "state.json.tmp"));
}

// A missing state file loads as an empty state; with nothing found the
// tick has nothing to save, so it leaves no file behind.
TEST_F(WatchdogTickTest, MissingStateFileStaysMissing) {
  ASSERT_TRUE(tick().ok());
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  auto state = load_state();
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(state->sessions.empty());
}

// Ticks run back to back while four writers create, rename and kill 200
// sessions through update_state. A tick that saved its own whole copy would
// resurrect killed sessions, drop new ones or undo renames.
TEST_F(WatchdogTickTest, ConcurrentWritersLoseNothingToTicks) {
  // Live sessions give every tick findings to merge and tmux calls to make
  // it slow enough to overlap the writers.
  State initial;
  for (int i = 0; i < 4; ++i) {
    std::string name = fmt::format("live-{}", i);
    start_tmux_session(name, fmt::format("printf 'https://claude.ai/code/session_{}\\n'; exec sleep 600", i));
    wait_for_pane_text(name, fmt::format("session_{}", i));
    initial.sessions.push_back(make_session(name, kBefore));
  }
  write_state(initial);

  std::atomic<bool> writers_done{false};
  std::atomic<int> ticks{0};
  std::atomic<int> tick_failures{0};
  std::thread ticker([&] {
    while (!writers_done.load()) {
      if (!tick().ok()) ++tick_failures;
      ++ticks;
    }
  });

  constexpr int kWriters = 4;
  constexpr int kPerWriter = 50;
  std::atomic<int> write_failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int j = 0; j < kPerWriter; ++j) {
        std::string name = fmt::format("race-{}-{}", w, j);
        Status st = update_state([&](State& s) {
          Session created = make_session(name, kBefore);
          created.keepalive = true;  // no claude on PATH: never restarted
          s.sessions.push_back(created);
          return true;
        });
        if (!st.ok()) ++write_failures;
        if (j % 3 == 1) {
          st = update_state([&](State& s) {
            for (Session& x : s.sessions) {
              if (x.tmux_name == name) x.label = "renamed " + name;
            }
            return true;
          });
          if (!st.ok()) ++write_failures;
        } else if (j % 3 == 2) {
          st = update_state([&](State& s) {
            std::erase_if(s.sessions, [&](const Session& x) { return x.tmux_name == name; });
            return true;
          });
          if (!st.ok()) ++write_failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  writers_done = true;
  ticker.join();
  ASSERT_EQ(write_failures.load(), 0);
  ASSERT_EQ(tick_failures.load(), 0);
  ASSERT_GE(ticks.load(), 2) << "ticks did not overlap the writers";

  State final_state = read_state();
  std::map<std::string, std::string> labels;
  for (const Session& s : final_state.sessions) {
    EXPECT_TRUE(labels.emplace(s.tmux_name, s.label).second) << "duplicate " << s.tmux_name;
  }
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 4; ++i) {
    std::string name = fmt::format("live-{}", i);
    expected[name] = "label of " + name;
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int j = 0; j < kPerWriter; ++j) {
      std::string name = fmt::format("race-{}-{}", w, j);
      if (j % 3 == 1) expected[name] = "renamed " + name;
      if (j % 3 == 0) expected[name] = "label of " + name;
    }
  }
  EXPECT_EQ(labels, expected);
  // And the ticks' own findings made it in.
  for (const Session& s : final_state.sessions) {
    if (s.tmux_name.starts_with("live-")) {
      EXPECT_EQ(s.rc_url, "https://claude.ai/code/session_" + s.tmux_name.substr(5));
      EXPECT_EQ(s.last_activity, kTick);
    } else {
      EXPECT_EQ(s.last_activity, kBefore) << s.tmux_name;
    }
  }
}

// The merge step on its own: what another writer did during the tick wins
// over the tick's snapshot.
TEST(ApplyTickFindingsTest, MergesOnlyTheTicksFindingsIntoTheFreshState) {
  State fresh;
  Session renamed = make_session("a", kBefore);
  renamed.label = "renamed meanwhile";
  fresh.sessions.push_back(renamed);
  Session url_set = make_session("b", kBefore);
  url_set.rc_url = "https://claude.ai/code/session_fromattach";
  fresh.sessions.push_back(url_set);
  Session injected = make_session("c", kBefore);
  // Another writer moved last_activity past the tick time during the tick.
  injected.last_activity = Timestamp::from_unix_seconds(1'700'000'950);
  fresh.sessions.push_back(injected);
  fresh.sessions.push_back(make_session("added meanwhile", kBefore));
  fresh.threads_cse["keep"] = "cse_keep";
  fresh.threads_cse["u1"] = "cse_old";

  TickFindings f;
  f.time = kTick;
  f.sessions.push_back({"a", kBefore, 500, "https://claude.ai/code/session_a",
                        false, std::nullopt});
  f.sessions.push_back({"b", kBefore, 0, "https://claude.ai/code/session_b",
                        false, std::nullopt});
  f.sessions.push_back({"c", kBefore, 42, std::nullopt, false, std::nullopt});
  f.sessions.push_back(
      {"killed meanwhile", kBefore, 9, std::nullopt, false, std::nullopt});
  f.sessions.push_back({"restarted then killed", kBefore, std::nullopt,
                        std::nullopt, true, std::nullopt});
  f.bridges = {{"u1", "cse_new"}, {"u2", "cse_two"}};

  std::vector<std::string> orphans = apply_tick_findings(fresh, f);

  ASSERT_EQ(fresh.sessions.size(), 4u);
  const Session& a = fresh.sessions[0];
  EXPECT_EQ(a.label, "renamed meanwhile");
  EXPECT_EQ(a.last_pane_size, 500u);
  EXPECT_EQ(a.last_activity, kTick);
  EXPECT_EQ(a.rc_url, "https://claude.ai/code/session_a");
  const Session& b = fresh.sessions[1];
  EXPECT_EQ(b.rc_url, "https://claude.ai/code/session_fromattach");
  EXPECT_EQ(b.last_pane_size, 0u);
  EXPECT_EQ(b.last_activity, kBefore);  // same length: no activity
  const Session& c = fresh.sessions[2];
  EXPECT_EQ(c.last_pane_size, 42u);
  EXPECT_EQ(c.last_activity, injected.last_activity);  // not moved back
  EXPECT_EQ(fresh.sessions[3].tmux_name, "added meanwhile");
  EXPECT_EQ(fresh.sessions[3].last_activity, kBefore);
  std::map<std::string, std::string> cse = {
      {"keep", "cse_keep"}, {"u1", "cse_new"}, {"u2", "cse_two"}};
  EXPECT_EQ(fresh.threads_cse, cse);
  EXPECT_EQ(orphans, std::vector<std::string>{"restarted then killed"});
}

TEST(ApplyTickFindingsTest, RestartMovesActivityAndKeepsEverythingElse) {
  State fresh;
  Session s = make_session("k", kBefore);
  s.keepalive = true;
  s.rc_url = "https://claude.ai/code/session_old";
  s.last_pane_size = 99;
  fresh.sessions.push_back(s);
  TickFindings f;
  f.time = kTick;
  f.sessions.push_back(
      {"k", kBefore, std::nullopt, std::nullopt, true, std::nullopt});

  EXPECT_TRUE(apply_tick_findings(fresh, f).empty());
  Session expected = s;
  expected.last_activity = kTick;
  EXPECT_EQ(session_to_json(fresh.sessions[0]), session_to_json(expected));
}

}  // namespace
}  // namespace vorda

namespace vorda {
namespace {

// The assistant's hook events count as activity: a session whose assistant
// last reported later than the pane changed is active since then. A record
// that says working does not make the session active at every tick: a turn
// stopped without a Stop (an interrupt) would never grow idle. Old records
// of sessions that are no longer recorded are removed.
TEST_F(WatchdogTickTest, HookActivityFoldsIntoLastActivity) {
  const std::string dir = (home_ / ".vorda-rc" / "activity").string();
  auto hook_record = [](ActivityState state, Timestamp at) {
    HookActivity r;
    r.state = state;
    r.since = at;
    r.at = at;
    r.session_id = "s";
    r.event = "test";
    return r;
  };
  const Timestamp later =
      Timestamp::from_unix_seconds(kBefore.unix_seconds() + 300);
  const Timestamp earlier =
      Timestamp::from_unix_seconds(kBefore.unix_seconds() - 300);
  State state;
  for (const char* name : {"busy", "asked", "behind", "silent"}) {
    start_tmux_session(name, "printf 'steady\\n'; exec sleep 600");
    wait_for_pane_text(name, "steady");
    Session s = make_session(name, kBefore);
    s.last_pane_size = capture(name).size();  // no pane activity this tick
    state.sessions.push_back(s);
  }
  write_state(state);
  ASSERT_TRUE(write_hook_activity(dir, "busy",
                                  hook_record(ActivityState::kWorking, later))
                  .ok());
  ASSERT_TRUE(write_hook_activity(dir, "asked",
                                  hook_record(ActivityState::kNeedsYou, later))
                  .ok());
  ASSERT_TRUE(write_hook_activity(dir, "behind",
                                  hook_record(ActivityState::kWaiting, earlier))
                  .ok());
  // Records of sessions no longer recorded: an old one and a fresh one (a
  // new session's hooks fire before it is recorded).
  ASSERT_TRUE(write_hook_activity(dir, "killed-long-ago",
                                  hook_record(ActivityState::kEnded, earlier))
                  .ok());
  ASSERT_TRUE(write_hook_activity(dir, "starting",
                                  hook_record(ActivityState::kWaiting, earlier))
                  .ok());
  const long long old = kTick.unix_seconds() - 2 * 24 * 3600;
  struct timespec times[2] = {{old, 0}, {old, 0}};
  ::utimensat(AT_FDCWD, (dir + "/killed-long-ago.json").c_str(), times, 0);
  const long long young = kTick.unix_seconds() - 60;
  struct timespec young_times[2] = {{young, 0}, {young, 0}};
  ::utimensat(AT_FDCWD, (dir + "/starting.json").c_str(), young_times, 0);

  ASSERT_TRUE(tick().ok());

  State after = read_state();
  ASSERT_EQ(after.sessions.size(), 4u);
  EXPECT_EQ(after.sessions[0].last_activity, later);    // busy
  EXPECT_EQ(after.sessions[1].last_activity, later);    // asked
  EXPECT_EQ(after.sessions[2].last_activity, kBefore);  // behind
  EXPECT_EQ(after.sessions[3].last_activity, kBefore);  // silent, no record
  EXPECT_FALSE(std::filesystem::exists(dir + "/killed-long-ago.json"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/starting.json"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/busy.json"));
}

// A tick that finds nothing new writes nothing: the state file keeps its
// inode and time, and activity records that did not change are not read.
TEST_F(WatchdogTickTest, QuietTickWritesNothingAndReadsNoUnchangedRecord) {
  const std::string dir = (home_ / ".vorda-rc" / "activity").string();
  start_tmux_session("calm", "printf 'steady\\n'; exec sleep 600");
  wait_for_pane_text("calm", "steady");
  State state;
  state.sessions.push_back(make_session("calm", kBefore));  // pane size 0: a change
  write_state(state);
  HookActivity record;
  record.state = ActivityState::kWaiting;
  record.since = record.at = Timestamp::from_unix_seconds(kBefore.unix_seconds() - 60);
  record.session_id = "s";
  record.event = "Stop";
  auto write_record = [&] {
    ASSERT_TRUE(write_hook_activity(dir, "calm", record).ok());
    // Written long enough ago for its copy to be trusted.
    const long long old = kBefore.unix_seconds();
    struct timespec times[2] = {{old, 0}, {old, 0}};
    ::utimensat(AT_FDCWD, (dir + "/calm.json").c_str(), times, 0);
  };
  write_record();
  auto mark = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(state_file().c_str(), &info), 0);
    return std::tuple(info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size);
  };

  const auto written = mark();
  const std::uint64_t reads = watched_activity_file_reads();
  ASSERT_TRUE(tick().ok());
  const auto after_change = mark();
  EXPECT_NE(after_change, written) << "the new pane size was not saved";
  EXPECT_EQ(watched_activity_file_reads(), reads + 1);

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tick().ok());
    EXPECT_EQ(mark(), after_change) << "a quiet tick rewrote the state file";
  }
  EXPECT_EQ(watched_activity_file_reads(), reads + 1) << "an unchanged record was read again";

  // A new record (a rename: a new inode) is read at the next tick.
  record.event = "Notification";
  write_record();
  ASSERT_TRUE(tick().ok());
  EXPECT_EQ(watched_activity_file_reads(), reads + 2);
  EXPECT_EQ(mark(), after_change);
}

// A tmux that does not answer fails the tick before anything is decided:
// nothing is saved and no keepalive session is started again, as it would
// be if the hang were taken for a server without sessions.
TEST_F(WatchdogTickTest, HungTmuxFailsTheTickAndRestartsNothing) {
  install_claude_standin();
  State state;
  Session s = make_session("kept", kBefore);
  s.keepalive = true;
  state.sessions.push_back(s);
  write_state(state);
  const std::string before = read_file(state_file());
  namespace fs = std::filesystem;
  fs::create_symlink(fs::path(VORDA_TEST_DIR) / "standins" / "hanging-tmux" / "tmux",
                     bin_ / "tmux");
  testing_support::ScopedEnv limit("VORDA_RC_TMUX_TIMEOUT_SECS", "1");
  Status result = tick();
  fs::remove(bin_ / "tmux");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::timed_out);
  EXPECT_EQ(result.error().message, "tmux did not answer in 1 s");
  EXPECT_EQ(read_file(state_file()), before);
  EXPECT_TRUE(tmux_list_sessions().empty()) << "a keepalive session was started again";
}

}  // namespace
}  // namespace vorda
