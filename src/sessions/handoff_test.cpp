/*
 * Tests for handoff and choose_handoff_transcript. The transcript choice is checked as a plain
 * function over a hand-built list. The other tests run handoff through SessionOperationTest, with
 * an editor transcript written under home_ and both waits shortened by quick. They check four
 * things: refusals leave no tmux session and no state file; a missing claude gives kNoClaude; a
 * successful handoff runs and records an "rc" session with its URL; and the two ways an unreadable
 * state file is handled.
 */
#include "sessions/handoff.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sessions/operation_test_fixture.h"
#include "state.h"
#include "tmux/tmux.h"

namespace vorda {
namespace {

using namespace std::chrono_literals;

// A trailing slash, a "./" component, a relative tail and an empty string all give nullptr, so
// paths are never normalised before they are compared. Without jsonl, the first entry is chosen,
// whatever its name.
TEST(HandoffTranscript, PathsCompareByteForByte) {
  std::vector<VscodeTranscript> listed(2);
  listed[0].path = "/h/.claude/projects/p/new.jsonl";
  listed[1].path = "/h/.claude/projects/p/old.jsonl";
  struct Case {
    std::optional<std::string> jsonl;
    const VscodeTranscript* expected;
  };
  const Case cases[] = {
      {std::nullopt, &listed[0]},
      {"/h/.claude/projects/p/old.jsonl", &listed[1]},
      {"/h/.claude/projects/p/old.jsonl/", nullptr},
      {"/h/.claude/projects/p/./old.jsonl", nullptr},
      {"p/old.jsonl", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // std::nullopt is traced as "(none)" so a failing case can be told apart from the empty-string
    // case.
    SCOPED_TRACE(c.jsonl.value_or("(none)"));
    EXPECT_EQ(choose_handoff_transcript(listed, c.jsonl), c.expected);
  }
  // An empty list with no jsonl gives nullptr rather than an out-of-range read.
  EXPECT_EQ(choose_handoff_transcript({}, std::nullopt), nullptr);
}

class HandoffOperation : public testing_support::SessionOperationTest {
 protected:
  // One editor chat, so a handoff has something to carry.
  std::string write_editor_chat() {
    // A single user turn marked with entrypoint "claude-vscode". Its text "Fix the build" is
    // looked for later in standin_log to show the primer was typed. The returned path is what
    // transcript_path must equal.
    return home_.write(
        "aaaaaaaa-editor",
        R"({"type":"user","entrypoint":"claude-vscode","sessionId":"s1",)"
        R"("message":{"role":"user","content":"Fix the build"}})"
        "\n");
  }
  // Pins ready_wait and url_wait to 1500ms so the tests do not depend on kHandoffReadyWait and
  // kHandoffUrlWait.
  HandoffOptions quick(const std::string& label) {
    HandoffOptions options;
    options.label = label;
    options.ready_wait = 1500ms;
    options.url_wait = 1500ms;
    return options;
  }
};

TEST_F(HandoffOperation, RefusalsStartNothing) {
  // Installed so that a missing claude is not what these cases exercise.
  install_claude_standin();
  struct Case {
    const char* name;
    bool editor_chat;
    std::optional<std::string> jsonl;
    std::optional<std::string> cwd;
    Handoff::Outcome expected;
  };
  // With jsonl given, a missing transcript is kTranscriptNotFound even when there are no editor
  // chats at all; kNoTranscripts needs both no chat and no jsonl.
  const Case cases[] = {
      {"relative cwd", true, std::nullopt, "relative/dir",
       Handoff::Outcome::kBadCwd},
      {"no editor chat", false, std::nullopt, std::nullopt,
       Handoff::Outcome::kNoTranscripts},
      {"unlisted path", false, "/nowhere.jsonl", std::nullopt,
       Handoff::Outcome::kTranscriptNotFound},
      {"unlisted path among chats", true, "/nowhere.jsonl", std::nullopt,
       Handoff::Outcome::kTranscriptNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty projects directory, so a chat written by an earlier case
    // cannot be found.
    std::filesystem::remove_all(home_.projects());
    if (c.editor_chat) write_editor_chat();
    HandoffOptions options = quick("refused");
    options.jsonl = c.jsonl;
    options.cwd = c.cwd;
    auto handed = handoff(options);
    // A refusal is an ok Result that carries an outcome, not an error.
    ASSERT_TRUE(handed.ok()) << handed.error().message;
    EXPECT_EQ(handed->outcome, c.expected);
    if (c.expected == Handoff::Outcome::kBadCwd) {
      EXPECT_EQ(handed->refusal,
                "cwd must be an absolute path: \"relative/dir\"");
    }
  }
  // Checked once after all cases: no case started tmux or wrote the state file.
  EXPECT_TRUE(tmux_list_sessions().empty());
  EXPECT_FALSE(std::filesystem::exists(home_.file()));
}

TEST_F(HandoffOperation, WithoutClaudeNothingStarts) {
  write_editor_chat();
  auto handed = handoff(quick("no claude"));
  ASSERT_TRUE(handed.ok()) << handed.error().message;
  EXPECT_EQ(handed->outcome, Handoff::Outcome::kNoClaude);
  EXPECT_TRUE(tmux_list_sessions().empty());
}

TEST_F(HandoffOperation, StartsTypesThePrimerAndRecordsTheSession) {
  install_claude_standin();
  std::string chat = write_editor_chat();
  auto handed = handoff(quick("phone time"));
  ASSERT_TRUE(handed.ok()) << handed.error().message;
  ASSERT_EQ(handed->outcome, Handoff::Outcome::kHandedOff);
  EXPECT_TRUE(handed->saved.ok());
  EXPECT_EQ(handed->transcript_path, chat);
  EXPECT_GT(handed->primer_length, 0u);

  const Session& session = handed->session;
  EXPECT_EQ(session.label, "phone time");
  EXPECT_EQ(session.mode, "rc");
  EXPECT_FALSE(session.keepalive);
  ASSERT_TRUE(session.rc_url.has_value());
  // The URL comes from the pane capture, so its presence shows the capture ran after the session
  // printed it.
  EXPECT_NE(session.rc_url->find("https://claude.ai/code/session_"),
            std::string::npos);
  EXPECT_GT(session.last_pane_size, 0u);
  EXPECT_TRUE(tmux_has_session(session.tmux_name));
  EXPECT_NE(standin_log().find("Fix the build"), std::string::npos);

  // The saved record matches the returned one in tmux name and URL.
  auto state = load_state();
  ASSERT_TRUE(state.ok());
  ASSERT_EQ(state->sessions.size(), 1u);
  EXPECT_EQ(state->sessions[0].tmux_name, session.tmux_name);
  EXPECT_EQ(state->sessions[0].rc_url, session.rc_url);
}

// The endpoint refuses an unreadable state file before starting anything;
// the command starts the session and reports the failed save.
TEST_F(HandoffOperation, UnreadableStateIsRefusedFirstOrReportedAfter) {
  install_claude_standin();
  write_editor_chat();
  home_.write_file("{ not json");

  HandoffOptions first = quick("refused first");
  first.refuse_unreadable_state = true;
  auto refused = handoff(first);
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(tmux_list_sessions().empty());

  // Without refuse_unreadable_state the handoff still runs and only saved fails, with the same
  // load message the refused run returned as its error.
  auto handed = handoff(quick("reported after"));
  ASSERT_TRUE(handed.ok()) << handed.error().message;
  EXPECT_EQ(handed->outcome, Handoff::Outcome::kHandedOff);
  EXPECT_FALSE(handed->saved.ok());
  EXPECT_EQ(handed->saved.error().message, refused.error().message);
  EXPECT_TRUE(tmux_has_session(handed->session.tmux_name));
  // The failed save leaves the unreadable file exactly as it was.
  EXPECT_EQ(home_.read_file(), "{ not json");
}

}  // namespace
}  // namespace vorda
