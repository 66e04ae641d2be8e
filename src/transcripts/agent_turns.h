// The turns of one sub-agent of a conversation, and the list of a
// session's sub-agents. Older CLIs write a sub-agent's records into the
// session's transcript; newer ones into a file of its own (subagent_files.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "transcripts/subagent_files.h"
#include "transcripts/transcript_reader.h"
#include "transcripts/usage.h"

namespace vorda {

// The sidechain turns of agent `agent_id` (valid, is_valid_agent_id) in
// transcript `uuid` when it holds any, else those of the agent's own file
// (find_subagent_transcript); none when neither has them. Both are read
// through the turn cache, with sidechains. Errors are those of the
// session's transcript; a missing or unreadable agent file gives no turns.
Result<std::vector<Turn>> load_agent_turns(const std::string& uuid,
                                           const std::string& agent_id);

// The transcript of agent `agent_id` of session `uuid`, wherever the CLI
// put it; the error of stat_transcript when there is none.
Result<TranscriptStat> stat_agent_transcript(const std::string& uuid,
                                             const std::string& agent_id);

// What the agent's own file says of its end: its last turn is a reply with
// no tool call in it (finished), or a failure notice.
struct AgentEnd {
  bool finished = false;
  bool failed = false;
};
AgentEnd agent_end_of(const std::vector<Turn>& turns);

// "running", "done" or "failed": from the task notification about the
// agent in the session's turns `main` when there is one, else from the
// result of the call that started it (a launch answer, or a Workflow's
// start, does not count), else from the end of its own file.
std::string_view subagent_status(const std::vector<Turn>& main, std::string_view agent_id,
                                 const AgentEnd& end);

struct SubagentSummary {
  std::string agent_id;
  std::string agent_type;   // empty when unknown
  std::string workflow_id;  // empty outside a workflow
  std::string_view status;
  std::size_t turn_count = 0;
};
// The sub-agents in `files` (list_subagent_files of the session whose
// turns are `main`), in that order. Each file is read once per change.
std::vector<SubagentSummary> summarize_subagents(const std::vector<SubagentFile>& files,
                                                 const std::vector<Turn>& main);
// The usage of the sub-agents' own files, each read once per change (with
// the facts summarize_subagents reads, in the same pass). Every request in
// such a file is a sub-agent's.
SubagentTokens subagent_files_usage(const std::vector<SubagentFile>& files);
// `usage` with the sub-agents' files of its session added to its
// sub-agents' part.
ThreadUsage with_subagent_files(ThreadUsage usage, const std::vector<SubagentFile>& files);

// [{"agent_id":…,"agent_type":…|null,"status":…,"turn_count":…,
//   "workflow_id"?:…}, …]
nlohmann::json subagents_to_json(const std::vector<SubagentSummary>& agents);

}  // namespace vorda
