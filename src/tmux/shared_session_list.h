// One `tmux list-sessions` for callers that ask at the same time: every
// open page polls the session list, and each call is a process start.
#pragma once

#include <string>
#include <vector>

#include "error.h"

namespace vorda {

// tmux_session_names(), except that a caller arriving while a call is
// running waits for that call and takes its result instead of starting its
// own. Nothing is kept once the call is over: the next caller after it
// starts a fresh one, so an answer is never older than a call that was
// running when it was asked for. A call that fails (tmux did not answer in
// time) wakes every waiter with its error.
Result<std::vector<std::string>> tmux_list_sessions_shared();

}  // namespace vorda
