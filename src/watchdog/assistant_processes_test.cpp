/*
 * Tests the command-line helpers against tables of cases, then scan_assistant_bridges and
 * scan_assistant_processes on fake /proc trees written under a temporary directory. The last tests
 * use the real /proc, with a forked shell posing as the assistant and a tmux server.
 */
#include "watchdog/assistant_processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include <gtest/gtest.h>

#include "process.h"
#include "test_support.h"
#include "watchdog/watchdog_test_fixture.h"

namespace vorda {
namespace {

using testing_support::write_file;
using Args = std::vector<std::string>;

// "claude" fails because it has no '/' before the name. "/opt/native/2.1.114" fails because only
// the literal ending "/2.1.113" is matched. A path ending in "versions/" still contains the
// substring.
TEST(AssistantProcessesTest, RecognisesAssistantProgramPaths) {
  struct Case {
    const char* program;
    bool expected;
  };
  const Case cases[] = {
      {"/usr/local/bin/claude", true},
      {"/home/v/.local/share/claude/versions/2.1.200", true},
      {"/home/v/.local/share/claude/versions/", true},
      {"/opt/native/2.1.113", true},
      {"claude", false},          // no directory part
      {"/usr/bin/claude-code", false},
      {"/usr/bin/claudeX", false},
      {"/opt/native/2.1.114", false},
      {"/usr/bin/node", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(is_assistant_program(c.program), c.expected);
  }
}

// The option must be an argument equal to "--session-id" exactly; "--session-id=cse_1" is a single
// argument and does not match.
TEST(AssistantProcessesTest, FindsTheFirstBridgeIdPair) {
  struct Case {
    const char* what;
    Args args;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain", {"/c/claude", "--session-id", "cse_1"}, "cse_1"},
      {"first non-bridge value is skipped",
       {"/c/claude", "--session-id", "abc", "--session-id", "cse_2"}, "cse_2"},
      {"first matching pair wins",
       {"/c/claude", "--session-id", "cse_a", "--session-id", "cse_b"}, "cse_a"},
      {"value must start with cse_", {"/c/claude", "--session-id", "xcse_1"}, std::nullopt},
      {"option at the end", {"/c/claude", "--session-id"}, std::nullopt},
      {"option spelled otherwise", {"/c/claude", "--session-id=cse_1"}, std::nullopt},
      {"bridge id without option", {"/c/claude", "cse_1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(find_bridge_id(c.args), c.expected);
  }
}

TEST(AssistantProcessesTest, SplitsCmdlineDroppingEmptyAndInvalidPieces) {
  using namespace std::string_literals;
  // The first case shows a trailing NUL produces an empty last piece, which is dropped.
  EXPECT_EQ(split_cmdline("/a/claude\0--x\0"s), (Args{"/a/claude", "--x"}));
  // Leading and doubled NULs give empty pieces that are dropped, and the final "y" with no
  // trailing NUL is kept.
  EXPECT_EQ(split_cmdline("\0\0/a/claude\0\0y"s), (Args{"/a/claude", "y"}));
  // "bad\xff" is invalid UTF-8 and is dropped, while the pieces on either side are kept.
  EXPECT_EQ(split_cmdline("/a/claude\0bad\xff\0ok\0"s), (Args{"/a/claude", "ok"}));
  EXPECT_EQ(split_cmdline(""s), Args{});
}

// Each test gets a fresh temporary directory. root_ is declared after dir_, so it is initialised
// from the directory dir_ has already made.
class ScanAssistantBridgesTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_{"vorda-bridges-test"};
  const std::filesystem::path root_ = dir_.path();
};

// Covers three processes. Pid 7's cmdline starts with NUL, so the cheap first-argument test sees
// an empty program and splitting recovers "/x/claude". Pid 8's empty cmdline is skipped even
// though its session file is valid. Pid 9's session file is an array, so no sessionId is found and
// no bridge is recorded.
TEST_F(ScanAssistantBridgesTest, LeadingEmptyArgumentDoesNotHideTheProgram) {
  using namespace std::string_literals;
  write_file(root_ / "proc" / "7" / "cmdline",
             "\0/x/claude\0--session-id\0cse_7\0"s);
  write_file(root_ / "sessions" / "7.json", R"( {"sessionId": "u7"} )");
  // Empty cmdline (a kernel thread) and a session file that is not an object.
  write_file(root_ / "proc" / "8" / "cmdline", "");
  write_file(root_ / "sessions" / "8.json", R"({"sessionId": "u8"})");
  write_file(root_ / "proc" / "9" / "cmdline", "/x/claude\0--session-id\0cse_9\0"s);
  write_file(root_ / "sessions" / "9.json", R"(["sessionId", "u9"])");

  auto bridges = scan_assistant_bridges((root_ / "proc").string(),
                                        (root_ / "sessions").string());
  ASSERT_TRUE(bridges.has_value());
  std::map<std::string, std::string> expected = {{"u7", "cse_7"}};
  EXPECT_EQ(*bridges, expected);
}

// A missing process table yields nullopt, not an empty map.
TEST_F(ScanAssistantBridgesTest, UnlistableProcessTableGivesNothing) {
  EXPECT_FALSE(scan_assistant_bridges((root_ / "missing").string(),
                                      (root_ / "sessions").string())
                   .has_value());
}

// The symlink gives the shell a program path ending in "/claude". setpgid makes the child a group
// leader, so kill(-child) also ends the background sleep. The arguments after the script stay in
// the cmdline, where find_bridge_id finds them.
TEST_F(ScanAssistantBridgesTest, RealProcessTableFindsAProcessOfOurOwn) {
  // A shell started through a path ending in /claude, carrying a bridge id,
  // that stays itself (waiting on a background sleep) until killed.
  std::filesystem::create_directories(root_ / "bin");
  std::filesystem::create_symlink("/bin/sh", root_ / "bin" / "claude");
  std::string program = (root_ / "bin" / "claude").string();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    ::execl(program.c_str(), program.c_str(), "-c", "sleep 30 & wait",
            "--session-id", "cse_real", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  write_file(root_ / "sessions" / (std::to_string(child) + ".json"),
             R"({"sessionId": "u-real"})");
  std::optional<std::map<std::string, std::string>> bridges;
  // The check polls up to 100 times at 20 ms, about two seconds, because the child's cmdline shows
  // the claude path only after exec.
  for (int i = 0; i < 100; ++i) {
    bridges = scan_assistant_bridges("/proc", (root_ / "sessions").string());
    if (bridges && bridges->contains("u-real")) break;
    ::usleep(20 * 1000);
  }
  ::kill(-child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(bridges.has_value());
  ASSERT_TRUE(bridges->contains("u-real"));
  EXPECT_EQ(bridges->at("u-real"), "cse_real");
}

class ScanAssistantProcessesTest : public ScanAssistantBridgesTest {
 protected:
  // The stat line carries ppid as its fourth field. For example, "10 (x) S 100 1 1" gives parent
  // 100, which is pane %1's pid below.
  void fake_process(const std::string& pid, const std::string& cmdline,
                    const std::string& environment = "", pid_t ppid = 1) {
    write_file(root_ / "proc" / pid / "cmdline", cmdline);
    write_file(root_ / "proc" / pid / "environ", environment);
    write_file(root_ / "proc" / pid / "stat",
               pid + " (x) S " + std::to_string(ppid) + " 1 1\n");
  }
  void fake_open_file(const std::string& pid, const std::string& fd,
                      const std::filesystem::path& target) {
    std::filesystem::create_directories(root_ / "proc" / pid / "fd");
    // The descriptor entry is a symlink, so readlink returns the target path just as it would for
    // a real descriptor.
    std::filesystem::create_symlink(target, root_ / "proc" / pid / "fd" / fd);
  }
  AssistantScanSetup setup() {
    AssistantScanSetup s;
    s.proc_root = (root_ / "proc").string();
    s.sessions_dir = (root_ / "sessions").string();
    s.projects_dir = projects_.string();
    // Each call is counted, so tests can check how often tmux was asked. Pane pid 100 belongs to
    // vorda-a and pid 200 to vorda-b.
    s.list_panes = [this] {
      ++pane_listings_;
      return TmuxPaneList{"/tmp/tmux-1000/default",
                          {{"%1", 100, "vorda-a"}, {"%2", 200, "vorda-b"}}};
    };
    return s;
  }

  const std::filesystem::path projects_ = root_ / "projects";
  int pane_listings_ = 0;
};

// Pid 10 reaches pane pid 100 through its ppid. Pid 11 is found only by its title and gets u11
// from descriptor 3. The other three descriptors are rejected: x.jsonl is in a subdirectory,
// u.jsonl is outside projects_, and notes.txt lacks ".jsonl".
TEST_F(ScanAssistantProcessesTest, LearnsEachTranscriptsTmuxSession) {
  using namespace std::string_literals;
  // A bridge process in vorda-a's pane, told by its session file.
  fake_process("10", "/x/claude\0--session-id\0cse_10\0"s, "", 100);
  write_file(root_ / "sessions" / "10.json", R"({"sessionId":"u10"})");
  // A script install shows only its process title; its transcript is told
  // by the file it has open, its session by the launcher's variable.
  fake_process("11", "claude\0"s, "VORDA_RC_TMUX_NAME=vorda-c\0"s);
  fake_open_file("11", "3", projects_ / "u11.jsonl");
  fake_open_file("11", "4", projects_ / "sub" / "x.jsonl");
  fake_open_file("11", "5", root_ / "elsewhere" / "u.jsonl");
  fake_open_file("11", "6", projects_ / "notes.txt");
  // Below vorda-b's pane shell, with a transcript open and a session file.
  fake_process("12", "/opt/2.1.113\0"s, "", 200);
  write_file(root_ / "sessions" / "12.json", R"({"sessionId":"u12a"})");
  fake_open_file("12", "7", projects_ / "u12b.jsonl");
  // Not the assistant, though it has a transcript open in vorda-a.
  fake_process("13", "/usr/bin/tail\0-f\0"s, "VORDA_RC_TMUX_NAME=vorda-a\0"s);
  fake_open_file("13", "3", projects_ / "u13.jsonl");
  // The assistant outside any known session: its owner stays unknown.
  fake_process("14", "/x/claude\0"s);
  write_file(root_ / "sessions" / "14.json", R"({"sessionId":"u14"})");

  auto scan = scan_assistant_processes(setup());
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->owners, (ThreadOwnerMap{{"u10", "vorda-a"},
                                          {"u11", "vorda-c"},
                                          {"u12a", "vorda-b"},
                                          {"u12b", "vorda-b"}}));
  EXPECT_EQ(scan->bridges,
            (std::map<std::string, std::string>{{"u10", "cse_10"}}));
  // One listing shows the pane list is fetched once and then reused by the later processes.
  EXPECT_EQ(pane_listings_, 1);
}

// Pid 10 is the assistant but has neither a session file nor open transcripts. Pid 11 has a
// transcript open but is not the assistant. With no owner to look up, tmux is never listed.
TEST_F(ScanAssistantProcessesTest, TmuxIsNotAskedWhenNoAssistantWrites) {
  using namespace std::string_literals;
  fake_process("10", "/x/claude\0"s);
  fake_process("11", "/usr/bin/vim\0"s);
  fake_open_file("11", "3", projects_ / "u11.jsonl");
  auto scan = scan_assistant_processes(setup());
  ASSERT_TRUE(scan.has_value());
  EXPECT_TRUE(scan->owners.empty());
  EXPECT_EQ(pane_listings_, 0);
}

// The whole way on a real process table and a real tmux server: an
// assistant started in a pane is found to belong to that pane's session.
TEST_F(ScanAssistantProcessesTest, RealPaneOwnsTheTranscriptOfItsAssistant) {
  testing_support::PrivateTmuxServer server;
  std::filesystem::create_directories(root_ / "bin");
  std::filesystem::create_symlink("/bin/sh", root_ / "bin" / "claude");
  const std::filesystem::path pid_file = root_ / "assistant.pid";
  // The trailing ':' keeps the shell from replacing itself with sleep.
  const std::string command = "'" + (root_ / "bin" / "claude").string() +
                              "' -c 'echo $$ > " + pid_file.string() +
                              "; sleep 30; :'";
  auto made =
      run_capture({"tmux", "new-session", "-d", "-s", "pane test", command});
  ASSERT_TRUE(made.ok() && made->success());
  std::string pid;
  // Polls up to 200 times at 20 ms, about four seconds, until the shell has written its pid.
  for (int i = 0; i < 200 && pid.empty(); ++i) {
    ::usleep(20 * 1000);
    pid = testing_support::read_file(pid_file);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  }
  ASSERT_FALSE(pid.empty());
  write_file(root_ / "sessions" / (pid + ".json"), R"({"sessionId":"u-pane"})");

  AssistantScanSetup real;
  // proc_root keeps its "/proc" default and projects_dir stays empty, so only the session file's
  // id names the transcript.
  real.sessions_dir = (root_ / "sessions").string();
  real.list_panes = tmux_list_panes;
  auto scan = scan_assistant_processes(real);
  ASSERT_TRUE(scan.has_value());
  ASSERT_TRUE(scan->owners.contains("u-pane"));
  // The session name contains a space and must come back unchanged.
  EXPECT_EQ(scan->owners.at("u-pane"), "pane test");
}

}  // namespace
}  // namespace vorda
