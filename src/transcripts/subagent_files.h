// Sub-agent work in the transcript directory. The assistant writes what a
// sub-agent does either into a file of its own, "agent-<id>.jsonl", whose
// records carry the agent's id, or (older versions) into the main
// transcript as sidechain records. A sub-agent's file holds no conversation
// a person had, so it is never listed as a thread and never bound to one.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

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

}  // namespace vorda
