// Pressing keys in a session's pane for a page: answering a dialog,
// interrupting the assistant. Only the allow-listed keys of pane_keys.h,
// only in sessions this program recorded.
#pragma once

#include <string>
#include <vector>

#include "error.h"

namespace vorda {

struct KeysPressed {
  enum class Outcome {
    kPressed,        // every key was sent, in order
    kRefused,        // `refusal` says why; nothing was sent
    kNotRecorded,    // no session of this program has that tmux name
    kNoTmuxSession,  // it is recorded but its tmux session is gone
  };
  Outcome outcome = Outcome::kRefused;
  std::string refusal;
};

// Refused before anything is sent: no keys, more than kMaxPaneKeys, a key
// outside the allow-list (named in the refusal), a name tmux would not take
// exactly. Errors: the state file cannot be read, send-keys fails.
Result<KeysPressed> press_keys(const std::string& tmux_name,
                               const std::vector<std::string>& keys);

}  // namespace vorda
