#include "transcripts/agent_turns.h"

#include "transcripts/transcript_ids.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

std::vector<Turn> turns_of_agent(const std::vector<Turn>& turns,
                                 const std::string& agent_id) {
  std::vector<Turn> out;
  for (const Turn& t : turns) {
    if (t.sidechain && t.agent_id == agent_id) out.push_back(t);
  }
  return out;
}

}  // namespace

Result<std::vector<Turn>> load_agent_turns(const std::string& uuid,
                                           const std::string& agent_id) {
  const TranscriptReadOptions with_sidechains{.sidechains = true};
  auto main = load_conversation_shared(uuid, with_sidechains);
  if (!main) return main.error();
  std::vector<Turn> turns = turns_of_agent((*main)->turns, agent_id);
  if (!turns.empty()) return turns;
  auto own = load_conversation_shared(agent_transcript_uuid(agent_id), with_sidechains);
  if (!own) return std::vector<Turn>{};
  // Every record of an agent's own file is the agent's, also one that does
  // not say so itself.
  turns = (*own)->turns;
  for (Turn& t : turns) {
    t.sidechain = true;
    if (t.agent_id.empty()) t.agent_id = agent_id;
  }
  return turns;
}

}  // namespace vorda
