// Starting an interactive chat thread: the assistant in its ordinary prompt
// inside a new tmux session, given a seed message that makes the label the
// conversation's first user turn, then bound to its transcript and recorded.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "error.h"
#include "sessions/defaults.h"
#include "state.h"

namespace vorda {

struct NewChatThreadOptions {
  std::string label;
  bool keepalive = false;
  // Checked when given; otherwise kDefaultCwd, which tmux may replace.
  std::optional<std::string> cwd;
  // Before the seed is typed, and before the Enter that follows it.
  std::chrono::milliseconds startup_wait = kChatStartupWait;
  std::chrono::milliseconds second_enter_delay = kSecondEnterDelay;
};

struct NewChatThread {
  enum class Outcome {
    kStarted,  // `session` is running and recorded
    kRefused,  // bad input, nothing started; `refusal` says why
  };
  Outcome outcome = Outcome::kRefused;
  std::string refusal;
  Session session;
};

// Errors: no `claude` ("claude binary not found"), a state file that cannot
// be read (refused before anything starts), tmux refusing the session, and
// a failed save (the tmux session then runs unrecorded). A seed that cannot
// be typed is only logged: the thread is still usable.
Result<NewChatThread> new_chat_thread(const NewChatThreadOptions& options);

}  // namespace vorda
