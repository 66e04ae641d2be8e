// Sub-agent work in the transcript directory. The assistant writes what a
// sub-agent does into a file of its own, "agent-<id>.jsonl", whose records
// carry the agent's id: under "<session uuid>/subagents/" (workflow agents
// under "subagents/workflows/<workflow id>/"), with an "agent-<id>.meta.json"
// beside it naming the agent's type; earlier versions put that file beside
// the session's, and older ones wrote sidechain records into the main
// transcript. A sub-agent's file holds no conversation
// a person had, so it is never listed as a thread and never bound to one.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transcripts/transcript_reader.h"

namespace vorda {

// A record of a sub-agent: `isSidechain` true, or an `agentId` string.
bool is_sidechain_record(simdjson::dom::element record);

// The file name (without ".jsonl") the assistant gives a sub-agent's file.
bool has_agent_file_name(std::string_view uuid);

// Tells a sub-agent's file by its user and assistant records: it has some,
// and every one is a sidechain record. A main transcript can hold sidechain
// records too, even before its first prompt (a sub-agent warmed up at
// start), so one sidechain record alone decides nothing.
class TurnSides {
 public:
  // Counts `record` when its type is "user" or "assistant".
  void add(simdjson::dom::element record);
  bool any_main() const { return main_; }
  bool subagent() const { return sidechain_ && !main_; }

 private:
  bool main_ = false;
  bool sidechain_ = false;
};

// Whether a transcript is a sub-agent's: its name says so, or its head
// (where a main transcript has its first prompt) holds sidechain turns and
// no other. A file that cannot be read, or has no turn yet, is not taken
// for one.
bool is_subagent_transcript(const std::string& path, std::string_view uuid);

// One sub-agent's own file under a session's "subagents" directory.
struct SubagentFile {
  std::string agent_id;
  // The name the transcript functions take (relative to projects_dir, no
  // ".jsonl"): "<uuid>/subagents/[workflows/<wf>/]agent-<id>".
  std::string name;
  std::string workflow_id;  // empty outside workflows/
  std::string agent_type;   // from the .meta.json; empty when unknown
  TranscriptStat file;
};

// The sub-agent files of session `uuid` under `projects`, those directly
// under subagents/ first, each group by file name. None when there is no
// such directory.
std::vector<SubagentFile> list_subagent_files(const std::string& projects,
                                              const std::string& uuid);

// The name (as SubagentFile::name) of agent `agent_id`'s file for session
// `uuid`: under subagents/, then under subagents/workflows/*/, then beside
// the session's file ("agent-<id>"), the first that exists. `agent_id` is
// valid (is_valid_agent_id).
std::string find_subagent_transcript(const std::string& projects,
                                     const std::string& uuid,
                                     const std::string& agent_id);

// The agent type a .meta.json gives ("agentType", or "agent_type" or
// "subagent_type"); empty when it names none or cannot be read.
std::string read_agent_type(const std::string& meta_path);

}  // namespace vorda
