// `vorda-rc hook`: the command the assistant's hooks run. It reads one
// event from standard input, finds the session it belongs to and records
// the session's activity. It never fails and never prints on success: a
// hook that exits non-zero or talks shows up in the user's terminal, and
// one that is slow holds the assistant up.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "activity/hook_input.h"
#include "timestamp.h"

namespace vorda {

struct HookSetup {
  int input_fd = STDIN_FILENO;
  std::size_t max_input = kHookInputMaxBytes;
  std::chrono::milliseconds input_timeout = kHookInputTimeout;
  std::function<Timestamp()> clock = [] { return Timestamp::now(); };
};

enum class HookOutcome {
  kRecorded,   // the session's record was replaced
  kUnchanged,  // the event says nothing new (unknown event, another
               // conversation's event while this one is busy)
  kNotOurs,    // an assistant this program did not start
  kBadInput,   // logged: too large, too slow, not an event
  kFailed,     // logged: the record could not be written
};

// The session is the one named by VORDA_RC_TMUX_NAME, which the launcher
// sets for every assistant it starts, or else the recorded session bound
// to the event's session_id as its transcript.
HookOutcome run_hook(const HookSetup& setup);

}  // namespace vorda
