// Typing a prompt into a session this program started, then refreshing its
// activity time and, for a chat thread still without a transcript, binding
// it to the transcript the prompt creates.
#pragma once

#include <cstddef>
#include <string>

#include "error.h"

namespace vorda {

// Whether `text` could be typed into the session `tmux_name` as given: an
// error (whose message is the answer) for an empty text, a name tmux would
// not take exactly, or a text send-keys refuses.
Status check_injectable(const std::string& tmux_name, const std::string& text);

struct Injected {
  enum class Outcome {
    kTyped,          // the text was typed and Enter pressed
    kRefused,        // check_injectable failed; `refusal` says why
    kNotRecorded,    // no session of this program has that name
    kNoTmuxSession,  // it is recorded but its tmux session is gone
  };
  Outcome outcome = Outcome::kRefused;
  std::string refusal;
};

// Only recorded sessions take typed text: an unauthenticated caller must
// not reach a plain shell or another tool's session. Errors: a state file
// that cannot be read (before anything is typed, so a retry does not type
// twice) and a failed send-keys.
Result<Injected> inject(const std::string& tmux_name, const std::string& text);

}  // namespace vorda
