#include "watchdog/assistant_processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include <gtest/gtest.h>

#include "watchdog/watchdog_test_fixture.h"

namespace vorda {
namespace {

using testing_support::write_file;
using Args = std::vector<std::string>;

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
  EXPECT_EQ(split_cmdline("/a/claude\0--x\0"s), (Args{"/a/claude", "--x"}));
  EXPECT_EQ(split_cmdline("\0\0/a/claude\0\0y"s), (Args{"/a/claude", "y"}));
  EXPECT_EQ(split_cmdline("/a/claude\0bad\xff\0ok\0"s), (Args{"/a/claude", "ok"}));
  EXPECT_EQ(split_cmdline(""s), Args{});
}

class ScanAssistantBridgesTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_{"vorda-bridges-test"};
  const std::filesystem::path root_ = dir_.path();
};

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

TEST_F(ScanAssistantBridgesTest, UnlistableProcessTableGivesNothing) {
  EXPECT_FALSE(scan_assistant_bridges((root_ / "missing").string(),
                                      (root_ / "sessions").string())
                   .has_value());
}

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

}  // namespace
}  // namespace vorda
