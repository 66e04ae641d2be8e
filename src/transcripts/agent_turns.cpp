/*
 * Reads sub-agent transcripts to find each agent's turns, status, turn count and token usage.
 * load_agent_turns prefers sidechain turns in the session's transcript and falls back to the
 * agent's own file. The listing functions instead go through facts_of, which parses an agent file
 * once and keeps its turn count, end state and usage in a mutex-guarded map keyed by path until
 * the file's stat changes. subagent_status then weighs notifications and call results in the main
 * turns against that cached end state.
 */
#include "transcripts/agent_turns.h"

#include <mutex>
#include <unordered_map>

#include "transcripts/resumable_parse.h"
#include "transcripts/transcript_ids.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

// Copies only sidechain turns whose agent_id matches; turns of the main thread or of another agent
// are dropped.
std::vector<Turn> turns_of_agent(const std::vector<Turn>& turns,
                                 const std::string& agent_id) {
  std::vector<Turn> out;
  for (const Turn& t : turns) {
    if (t.sidechain && t.agent_id == agent_id) out.push_back(t);
  }
  return out;
}

// Device, inode, size and both parts of the mtime must all match, so a replaced file or one whose
// size or time changed is parsed again.
bool same_file(const TranscriptStat& a, const TranscriptStat& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_secs == b.mtime_secs && a.mtime_nanos == b.mtime_nanos;
}

// What a listing needs of each agent file, kept per file so that a poll
// reads only the files that changed; the turn cache is left to the
// conversations people read.
struct AgentFacts {
  TranscriptStat file;
  std::size_t turn_count = 0;
  AgentEnd end;
  SubagentTokens usage;
};
// On reaching this many entries the whole map is cleared, not one entry evicted.
constexpr std::size_t kMaxAgentFacts = 1024;

std::mutex g_facts_mutex;
// Function-local static, so the map exists on first use; every access holds g_facts_mutex.
std::unordered_map<std::string, AgentFacts>& agent_facts() {
  static std::unordered_map<std::string, AgentFacts> facts;
  return facts;
}

// The lock is held only for the lookup and the store, not during the parse, so two threads may
// parse the same changed file at once; the later store wins.
AgentFacts facts_of(const SubagentFile& f) {
  {
    std::lock_guard<std::mutex> lock(g_facts_mutex);
    auto it = agent_facts().find(f.file.path);
    if (it != agent_facts().end() && same_file(it->second.file, f.file)) return it->second;
  }
  AgentFacts facts;
  facts.file = f.file;
  // A file over MAX_TRANSCRIPT_BYTES, or one that fails to parse, is still cached with no turns, a
  // default end and no usage, so it is not read again until its stat changes.
  if (f.file.size <= MAX_TRANSCRIPT_BYTES) {
    TurnBuilder builder({.sidechains = true});
    if (parse_transcript_lines(f.file.path, 0, true, builder)) {
      facts.turn_count = builder.turns().size();
      facts.end = agent_end_of(builder.turns());
      // An agent's own file may hold records that do not say they are a
      // sub-agent's; they are all its.
      const ThreadUsage& u = builder.usage();
      facts.usage = u.subagents;
      facts.usage.add({u.input_tokens, u.output_tokens, u.cache_read_tokens, u.turns});
    }
  }
  std::lock_guard<std::mutex> lock(g_facts_mutex);
  auto& all = agent_facts();
  if (all.size() >= kMaxAgentFacts) all.clear();
  all[f.file.path] = facts;
  return facts;
}

// Exact, case-sensitive matching; any word not listed, including an empty one, counts as running.
std::string_view status_word(std::string_view reported) {
  if (reported == "completed" || reported == "complete" || reported == "done" ||
      reported == "success" || reported == "succeeded") {
    return "done";
  }
  if (reported == "failed" || reported == "error" || reported == "killed" ||
      reported == "cancelled" || reported == "canceled" || reported == "stopped" ||
      reported == "timeout") {
    return "failed";
  }
  return "running";
}

}  // namespace

Result<TranscriptStat> stat_agent_transcript(const std::string& uuid,
                                             const std::string& agent_id) {
  auto dir = projects_dir();
  if (!dir) return dir.error();
  return stat_transcript(find_subagent_transcript(*dir, uuid, agent_id));
}

// Errors of the session transcript are returned, but once it loads, every failure on the
// agent-file path yields an empty list instead.
Result<std::vector<Turn>> load_agent_turns(const std::string& uuid,
                                           const std::string& agent_id) {
  const TranscriptReadOptions with_sidechains{.sidechains = true};
  auto main = load_conversation_shared(uuid, with_sidechains);
  if (!main) return main.error();
  std::vector<Turn> turns = turns_of_agent((*main)->turns, agent_id);
  if (!turns.empty()) return turns;
  auto dir = projects_dir();
  if (!dir) return std::vector<Turn>{};
  auto own = load_conversation_shared(find_subagent_transcript(*dir, uuid, agent_id),
                                      with_sidechains);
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

// Only the last turn decides: api_error or interrupted means failed, an assistant turn without a
// tool_use block means finished, and anything else, including an empty list, leaves both false.
AgentEnd agent_end_of(const std::vector<Turn>& turns) {
  AgentEnd end;
  if (turns.empty()) return end;
  const Turn& last = turns.back();
  if (last.kind == Turn::Kind::api_error || last.kind == Turn::Kind::interrupted) {
    end.failed = true;
    return end;
  }
  if (last.role != "assistant") return end;
  for (const Block& b : last.blocks) {
    if (b.kind == Block::Kind::tool_use) return end;
  }
  end.finished = true;
  return end;
}

std::string_view subagent_status(const std::vector<Turn>& main, std::string_view agent_id,
                                 const AgentEnd& end) {
  // The newest notification about it wins.
  for (auto t = main.rbegin(); t != main.rend(); ++t) {
    if (t->kind != Turn::Kind::notification) continue;
    for (const Block& b : t->blocks) {
      if (b.kind == Block::Kind::notification && b.id == agent_id) {
        return status_word(b.name);
      }
    }
  }
  // The call that started it, and that call's result. A Workflow call
  // answers as soon as its agents start.
  std::string call;
  // The first tool_use naming the agent fixes the call id, and the first later tool_result with
  // that id and no agent_id of its own decides. A matching Workflow call leaves call empty and
  // ends only this turn's scan, so a later tool_use for the agent can still become the call.
  for (const Turn& t : main) {
    for (const Block& b : t.blocks) {
      if (call.empty() && b.kind == Block::Kind::tool_use && b.agent_id == agent_id) {
        if (b.name == "Workflow") break;
        call = b.id;
      } else if (!call.empty() && b.kind == Block::Kind::tool_result && b.id == call &&
                 b.agent_id.empty()) {
        return b.is_error ? "failed" : "done";
      }
    }
  }
  // With no notification and no answering result, the agent file's end decides, failed before
  // finished.
  if (end.failed) return "failed";
  return end.finished ? "done" : "running";
}

// Output follows the order of files; an unchanged file costs only a map lookup in facts_of.
std::vector<SubagentSummary> summarize_subagents(const std::vector<SubagentFile>& files,
                                                 const std::vector<Turn>& main) {
  std::vector<SubagentSummary> out;
  out.reserve(files.size());
  for (const SubagentFile& f : files) {
    const AgentFacts facts = facts_of(f);
    SubagentSummary s;
    s.agent_id = f.agent_id;
    s.agent_type = f.agent_type;
    s.workflow_id = f.workflow_id;
    s.turn_count = facts.turn_count;
    // status views a string literal from subagent_status, so it stays valid after main and facts
    // are gone.
    s.status = subagent_status(main, f.agent_id, facts.end);
    out.push_back(std::move(s));
  }
  return out;
}

// Shares the facts cache with summarize_subagents, so after a listing no file is read again unless
// it changed.
SubagentTokens subagent_files_usage(const std::vector<SubagentFile>& files) {
  SubagentTokens total;
  for (const SubagentFile& f : files) total.add(facts_of(f).usage);
  return total;
}

ThreadUsage with_subagent_files(ThreadUsage usage, const std::vector<SubagentFile>& files) {
  usage.subagents.add(subagent_files_usage(files));
  return usage;
}

// An empty agent_type becomes null, while an empty workflow_id leaves the key out.
nlohmann::json subagents_to_json(const std::vector<SubagentSummary>& agents) {
  nlohmann::json out = nlohmann::json::array();
  for (const SubagentSummary& a : agents) {
    nlohmann::json j = {{"agent_id", a.agent_id},
                        {"agent_type", a.agent_type.empty() ? nlohmann::json()
                                                            : nlohmann::json(a.agent_type)},
                        {"status", a.status},
                        {"turn_count", a.turn_count}};
    if (!a.workflow_id.empty()) j["workflow_id"] = a.workflow_id;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace vorda
