/*
 * Tests the lookups that place a process in a tmux session: one variable from NUL-separated
 * environment text, the parent pid from stat text, and the combined search. The fixture writes
 * stat files under a temporary proc directory and indexes one server's two panes, whose processes
 * are 100 (vorda-a) and 200 (vorda-b).
 */
#include "watchdog/process_tmux_session.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vorda {
namespace {

using namespace std::string_literals;
using testing_support::write_file;

TEST(ProcessTmuxSession, ReadsEnvironmentEntries) {
  // The s suffix keeps the embedded NULs. VORDA_RC_TMUX_NAMEX, VORDA_RC and TMUX show that a name
  // must match a whole entry name up to '=', not a prefix either way.
  const std::string environment =
      "HOME=/home/v\0TMUX_PANE=%3\0VORDA_RC_TMUX_NAMEX=no\0"
      "VORDA_RC_TMUX_NAME=vorda-a\0EMPTY=\0"s;
  struct Case {
    const char* name;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"HOME", "/home/v"},
      {"TMUX_PANE", "%3"},
      {"VORDA_RC_TMUX_NAME", "vorda-a"},
      {"EMPTY", ""},
      {"TMUX", std::nullopt},
      {"VORDA_RC", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(environ_value(environment, c.name), c.value);
  }
  EXPECT_EQ(environ_value("", "HOME"), std::nullopt);
}

TEST(ProcessTmuxSession, ReadsTheParentFromStat) {
  struct Case {
    std::string stat;
    std::optional<pid_t> ppid;
  };
  // The parent 1 in the second case means the pid is read after the last ')', not the first; a
  // missing, non-numeric or partly numeric field gives no parent.
  const Case cases[] = {
      {"4242 (claude) S 4200 4242 4200 34816 0 4194304", 4200},
      // The program name may hold spaces and parentheses.
      {"17 (a) b (c)) R 1 17 17 0 -1", 1},
      {"17 (x) S 1", 1},
      {"17 (x) S", std::nullopt},
      {"17 (x) S -", std::nullopt},
      {"17 (x) S 12ab 3", std::nullopt},
      {"no parentheses", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(parent_pid(c.stat), c.ppid);
  }
}

class TmuxSessionOfTest : public ::testing::Test {
 protected:
  // A fake process whose parent is `ppid`.
  void fake_process(pid_t pid, pid_t ppid) {
    write_file(proc_ / std::to_string(pid) / "stat",
               std::to_string(pid) + " (sh) S " + std::to_string(ppid) +
                   " 1 1 0 -1\n");
  }
  std::optional<std::string> session_of(pid_t pid, const std::string& env) {
    return tmux_session_of(proc_.string(), pid, env, panes_);
  }

  testing_support::TempDir dir_{"vorda-tmux-session-test"};
  const std::filesystem::path proc_ = dir_.path() / "proc";
  PaneIndex panes_{TmuxPaneList{
      "/tmp/tmux-1000/default",
      {{"%1", 100, "vorda-a"}, {"%2", 200, "vorda-b"}}}};
};

TEST_F(TmuxSessionOfTest, AncestryFirstThenPaneThenLauncherName) {
  // 100 is vorda-a's pane shell, 110 its child, 120 the assistant below.
  fake_process(110, 100);
  fake_process(120, 110);
  // 300 was started in vorda-b's pane, whose shell has gone: 300 now hangs
  // below init.
  fake_process(300, 1);
  // TMUX holds the socket path before the first comma; only in_b's path is the index's socket.
  const std::string in_b = "TMUX=/tmp/tmux-1000/default,99,1\0TMUX_PANE=%2\0"s;
  const std::string other_server = "TMUX=/tmp/tmux-1000/other,5,0\0TMUX_PANE=%2\0"s;
  const std::string launched_c = "VORDA_RC_TMUX_NAME=vorda-c\0"s;
  struct Case {
    const char* what;
    pid_t pid;
    std::string environment;
    std::optional<std::string> session;
  };
  // Process 300 has no pane ancestor, so its cases show the fallbacks in order: TMUX_PANE only
  // under a matching TMUX, then a non-empty launcher name. Pid 999 has no stat file.
  const Case cases[] = {
      {"the pane's own process", 100, "", "vorda-a"},
      {"a descendant of a pane", 120, "", "vorda-a"},
      // The tree is right where inherited variables are stale.
      {"ancestry beats the environment", 120, in_b + launched_c, "vorda-a"},
      {"TMUX_PANE of this server", 300, in_b + launched_c, "vorda-b"},
      {"TMUX_PANE of another server", 300, other_server, std::nullopt},
      {"the launcher's name", 300, other_server + launched_c, "vorda-c"},
      {"an empty launcher name", 300, "VORDA_RC_TMUX_NAME=\0"s, std::nullopt},
      {"a process gone from the table", 999, "", std::nullopt},
      {"a pane without TMUX", 300, "TMUX_PANE=%1\0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(session_of(c.pid, c.environment), c.session);
  }
}

// 500 and 501 name each other as parent and 502 names itself; the ancestor walk must end with no
// session instead of looping.
TEST_F(TmuxSessionOfTest, ALoopInTheTableEnds) {
  fake_process(500, 501);
  fake_process(501, 500);
  fake_process(502, 502);
  EXPECT_EQ(session_of(500, ""), std::nullopt);
  EXPECT_EQ(session_of(502, ""), std::nullopt);
}

}  // namespace
}  // namespace vorda
