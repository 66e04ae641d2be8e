// One `tmux list-sessions` for callers that ask at the same time: every
// open page polls the session list, and each call is a process start.
#pragma once

#include <string>
#include <vector>

namespace vorda {

// tmux_list_sessions(), except that a caller arriving while a call is
// running waits for that call and takes its result instead of starting its
// own. Nothing is kept once the call is over: the next caller after it
// starts a fresh one, so an answer is never older than a call that was
// running when it was asked for.
std::vector<std::string> tmux_list_sessions_shared();

}  // namespace vorda
