// The turns of one sub-agent of a conversation. Older CLIs write a
// sub-agent's records into the session's transcript; newer ones into a file
// of its own, agent-<id>.jsonl, beside it.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "transcripts/transcript_reader.h"

namespace vorda {

// The sidechain turns of agent `agent_id` (valid, is_valid_agent_id) in
// transcript `uuid` when it holds any, else those of agent-<id>.jsonl; none
// when neither has them. Both are read through the turn cache, with
// sidechains. Errors are those of the session's transcript; a missing or
// unreadable agent file gives no turns.
Result<std::vector<Turn>> load_agent_turns(const std::string& uuid,
                                           const std::string& agent_id);

}  // namespace vorda
