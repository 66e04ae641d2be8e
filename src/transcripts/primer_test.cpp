/*
 * Checks recent_turns on a transcript with filler records, a role override and an unparsable line,
 * and checks build_primer byte for byte with all fields set and with none.
 */
#include "transcripts/primer.h"

#include <gtest/gtest.h>

#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

TEST(RecentTurns, LastNonBlankPairsInOrder) {
  ScopedHome home;
  std::string text;
  // Records t0 to t49 alternate user (even i) and assistant (odd i), so the kept run starting at
  // t31 begins on an assistant.
  for (int i = 0; i < 50; ++i) {
    text += R"({"type":")" + std::string(i % 2 ? "assistant" : "user") +
            R"(","message":{"content":"t)" + std::to_string(i) + "\"}}\n";
    // Blank and textless records between them are not counted against n.
    text += R"({"type":"user","message":{"content":"   "}})" "\n";
    text += R"({"type":"assistant","message":{"content":[{"type":"thinking"}]}})" "\n";
  }
  // A textless tool_use record still yields text and takes its role "boss" from message.role, so
  // it is the last of the 20, after t31 through t49.
  text += R"({"type":"user","message":{"role":"boss","content":[{"type":"tool_use","name":"Read"}]}})" "\n";
  // An unparsable line must not make the scan fail.
  text += "garbage\n";
  std::string path = home.write("r", text);
  auto turns = recent_turns(path, 20);
  ASSERT_TRUE(turns.ok());
  ASSERT_EQ(turns->size(), 20u);
  EXPECT_EQ(turns->front(), (RoleText{"assistant", "t31"}));
  EXPECT_EQ((*turns)[18], (RoleText{"assistant", "t49"}));
  EXPECT_EQ(turns->back(), (RoleText{"boss", "[tool_use:Read]"}));

  auto all = recent_turns(path, 1000);
  ASSERT_TRUE(all.ok());
  // The 50 prompts and replies plus the tool_use record; the blank and thinking-only records add
  // nothing.
  EXPECT_EQ(all->size(), 51u);
  // A missing file is an error rather than an empty list.
  EXPECT_FALSE(recent_turns((home.projects() / "none.jsonl").string(), 5).ok());
}

TEST(BuildPrimer, ByteForByte) {
  VscodeTranscript full;
  full.cwd = "/home/vorda/project";
  full.permission_mode = "acceptEdits";
  full.first_user = "fix the build";
  full.turn_count = 12;
  std::vector<RoleText> turns = {{"user", "why\nfailing?"}, {"assistant", "linker"}};
  EXPECT_EQ(build_primer("Build fix", full, turns),
            "# Working on: Build fix\n\n"
            "I'm continuing this work from a VSCode Claude Code chat. Below is the recent "
            "context. Please pick up where it left off \xE2\x80\x94 I may follow up with new "
            "questions on my phone.\n\n"
            "- cwd: `/home/vorda/project`\n"
            "- permissionMode: `acceptEdits`\n"
            "- original request: fix the build\n"
            "- prior turns: 12\n\n"
            "## Recent transcript\n\n"
            "### user\nwhy\nfailing?\n\n"
            "### assistant\nlinker\n\n"
            "## Now\n\nReady for follow-ups.\n");

  // With an empty transcript only the turn count bullet remains and no turn sections appear.
  EXPECT_EQ(build_primer("x", VscodeTranscript{}, {}),
            "# Working on: x\n\n"
            "I'm continuing this work from a VSCode Claude Code chat. Below is the recent "
            "context. Please pick up where it left off \xE2\x80\x94 I may follow up with new "
            "questions on my phone.\n\n"
            "- prior turns: 0\n\n"
            "## Recent transcript\n\n"
            "## Now\n\nReady for follow-ups.\n");
}

}  // namespace
}  // namespace vorda
