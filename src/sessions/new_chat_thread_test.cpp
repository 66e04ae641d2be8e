/*
 * Tests new_chat_thread with the SessionOperationTest fixture and short waits from quick. They
 * cover input refused before start, errors before start (no claude, unreadable state), and a
 * successful start that seeds the thread, binds it to a new transcript and records it.
 */
#include "sessions/new_chat_thread.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sessions/operation_test_fixture.h"
#include "state.h"
#include "tmux/tmux.h"

namespace vorda {
namespace {

using namespace std::chrono_literals;

class NewChatThreadOperation : public testing_support::SessionOperationTest {
 protected:
  NewChatThreadOptions quick(const std::string& label) {
    NewChatThreadOptions options;
    options.label = label;
    options.startup_wait = 1500ms;
    options.second_enter_delay = 100ms;
    return options;
  }
};

TEST_F(NewChatThreadOperation, BadInputIsRefusedBeforeAnythingStarts) {
  install_claude_standin();
  struct Case {
    std::string label;
    std::optional<std::string> cwd;
    std::string refusal_starts;
  };
  // A relative cwd, a missing directory and a label with a bell; the label refusal is prefixed
  // "label: ".
  const Case cases[] = {
      {"ok", "relative/dir", "cwd must be an absolute path: \"relative/dir\""},
      {"ok", "/no/such/dir",
       "cwd is not an existing directory: \"/no/such/dir\""},
      {std::string("bell\a"), std::nullopt, "label: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal_starts);
    NewChatThreadOptions options = quick(c.label);
    options.cwd = c.cwd;
    auto thread = new_chat_thread(options);
    ASSERT_TRUE(thread.ok()) << thread.error().message;
    EXPECT_EQ(thread->outcome, NewChatThread::Outcome::kRefused);
    // rfind at position 0 equals 0 only when the refusal starts with the expected text.
    EXPECT_EQ(thread->refusal.rfind(c.refusal_starts, 0), 0u)
        << thread->refusal;
  }
  // After all three cases nothing was started in tmux and no state file was written.
  EXPECT_TRUE(tmux_list_sessions().empty());
  EXPECT_FALSE(std::filesystem::exists(home_.file()));
}

TEST_F(NewChatThreadOperation, FailuresBeforeTheStartLeaveNoSession) {
  // Unlike handoff's kNoClaude outcome, a missing claude here is an error with a fixed message.
  auto no_claude = new_chat_thread(quick("no claude"));
  ASSERT_FALSE(no_claude.ok());
  EXPECT_EQ(no_claude.error().message, "claude binary not found");

  install_claude_standin();
  home_.write_file("{ not json");
  EXPECT_FALSE(new_chat_thread(quick("bad state")).ok());
  EXPECT_TRUE(tmux_list_sessions().empty());
  // The unreadable file is left as it was, with no session started.
  EXPECT_EQ(home_.read_file(), "{ not json");
}

TEST_F(NewChatThreadOperation, SeedsBindsAndRecordsTheThread) {
  install_claude_standin();
  // A transcript that exists before the start must not be the one bound; the check comes below.
  home_.write("bbbbbbbb-before", "{}\n");
  NewChatThreadOptions options = quick("pcb review");
  options.keepalive = true;
  auto thread = new_chat_thread(options);
  ASSERT_TRUE(thread.ok()) << thread.error().message;
  ASSERT_EQ(thread->outcome, NewChatThread::Outcome::kStarted);

  const Session& session = thread->session;
  EXPECT_EQ(session.label, "pcb review");
  EXPECT_EQ(session.mode, "interactive");
  EXPECT_TRUE(session.keepalive);
  EXPECT_FALSE(session.rc_url.has_value());
  ASSERT_TRUE(session.transcript_uuid.has_value());
  EXPECT_NE(*session.transcript_uuid, "bbbbbbbb-before");
  EXPECT_TRUE(
      std::filesystem::exists(home_.transcript(*session.transcript_uuid)));
  EXPECT_TRUE(tmux_has_session(session.tmux_name));
  // The seed typed into the pane carries the label after "Topic of this thread: ".
  EXPECT_NE(standin_log().find("Topic of this thread: pcb review"),
            std::string::npos);

  auto state = load_state();
  ASSERT_TRUE(state.ok());
  ASSERT_EQ(state->sessions.size(), 1u);
  EXPECT_EQ(state->sessions[0].tmux_name, session.tmux_name);
  EXPECT_EQ(state->sessions[0].transcript_uuid, session.transcript_uuid);
}

}  // namespace
}  // namespace vorda
