// The part of a handoff that the command and the endpoint share: choosing
// the editor transcript and starting the remote-control session that
// receives the primer. Each caller reports failures its own way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "state.h"
#include "tmux/naming.h"
#include "transcripts/threads.h"

namespace vorda {

// The first listed transcript whose path equals `jsonl` byte for byte, or
// the first listed (the newest) without `jsonl`; nullptr when none.
const VscodeTranscript* choose_handoff_transcript(
    const std::vector<VscodeTranscript>& listed,
    const std::optional<std::string>& jsonl);

// Starts `claude` in remote-control mode in a new tmux session, waits 5 s,
// types the primer, waits 2 s, and reads the pane (400 lines) for the URL.
// Gives the session record to store ("rc" mode, not keepalive). A failure to
// start or to type is returned; a session that started stays running.
Result<Session> launch_handoff_session(const TmuxName& names,
                                       const std::string& claude_path,
                                       const std::string& cwd,
                                       const std::string& label,
                                       const std::string& primer);

}  // namespace vorda
