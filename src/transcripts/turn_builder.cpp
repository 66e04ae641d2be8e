#include "transcripts/turn_builder.h"

#include "transcripts/cli_notes.h"
#include "transcripts/text_preview.h"

namespace vorda {

namespace {

constexpr std::string_view kCompactedNote = "Conversation compacted";

bool only_tool_results(const std::vector<Block>& blocks) {
  for (const Block& b : blocks) {
    if (b.kind != Block::Kind::tool_result) return false;
  }
  return !blocks.empty();
}

// The kind of a user record's turn, rewriting its one text block where the
// CLI's tags give way to what they mean. False when the record is a note
// with nothing to show (a local command that printed nothing).
bool classify_user_record(const TranscriptRecord& record,
                          std::vector<Block>& blocks, Turn::Kind& kind) {
  kind = Turn::Kind::ordinary;
  if (record.is_compact_summary) {
    kind = Turn::Kind::compact;
    return true;
  }
  if (blocks.size() == 1 && blocks[0].kind == Block::Kind::text) {
    std::string& text = blocks[0].text;
    // The CLI's notes all start with a tag or a bracket; a prompt rarely
    // does, and is then passed quickly.
    const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos || (text[first] != '<' && text[first] != '[')) {
      return true;
    }
    if (auto command = slash_command_line(text)) {
      text = std::move(*command);
      kind = Turn::Kind::command;
    } else if (auto output = local_command_output(text)) {
      if (is_blank(*output)) return false;
      text = std::move(*output);
      kind = Turn::Kind::command;
    } else if (auto note = interruption_note(text)) {
      text = std::string(*note);
      kind = Turn::Kind::interrupted;
    }
    return true;
  }
  if (only_tool_results(blocks)) kind = Turn::Kind::tool_result;
  return true;
}

}  // namespace

void TurnBuilder::push(const TranscriptRecord& record, std::string role,
                       Turn::Kind kind, std::vector<Block> blocks) {
  touched(turns_.size());
  Turn& turn = turns_.emplace_back();
  turn.role = std::move(role);
  if (record.timestamp) turn.timestamp.emplace(*record.timestamp);
  if (record.source) turn.source.emplace(*record.source);
  turn.blocks = std::move(blocks);
  turn.kind = kind;
}

void TurnBuilder::add(TranscriptRecord& record) {
  const std::string_view type = *record.type;
  const bool sidechain = record.is_sidechain || record.agent_id.has_value();
  if (type == "user" || type == "assistant") {
    add_message(record);
    return;
  }
  if (sidechain && !options_.sidechains) return;
  if (type == "queue-operation") {
    // A prompt typed while the assistant was busy; the CLI records it only
    // here.
    if (record.operation == "enqueue" && record.content &&
        !is_blank(*record.content)) {
      push(record, "user", Turn::Kind::queued,
           {Block::make_text(std::string(*record.content))});
    }
  } else if (type == "system" && record.subtype == "compact_boundary") {
    push(record, "system", Turn::Kind::compact,
         {Block::make_text(std::string(kCompactedNote))});
  } else {
    return;
  }
  if (sidechain) {
    turns_.back().sidechain = true;
    turns_.back().agent_id = record.agent_id ? std::string(*record.agent_id) : "";
  }
}

std::string TurnBuilder::sidechain_agent(const TranscriptRecord& record,
                                         std::string_view role) {
  if (record.agent_id) return std::string(*record.agent_id);
  std::string agent;
  std::vector<Block>& blocks = *record.blocks;
  bool matched = false;
  // Older CLIs write a sub-agent's records into the main file without its
  // id; its first prompt is the prompt of the Task tool use that started
  // it, whose id then stands for the agent.
  if (role == "user" && blocks.size() == 1 && blocks[0].kind == Block::Kind::text) {
    auto task = task_ids_by_prompt_.find(blocks[0].text);
    if (task != task_ids_by_prompt_.end()) {
      agent = std::move(task->second);
      task_ids_by_prompt_.erase(task);
      matched = true;
      auto position = tasks_by_id_.find(agent);
      if (position != tasks_by_id_.end()) {
        Block& use = turns_[position->second.turn].blocks[position->second.block];
        if (use.agent_id.empty()) {
          use.agent_id = agent;
          touched(position->second.turn);
        }
      }
    }
  }
  if (!options_.sidechains) return agent;
  if (!matched) {
    // Through the parent; a parent that is not a known record (one of a
    // type never read) leaves the agent of the sidechain record before.
    auto parent = record.parent_uuid
                      ? agents_by_record_.find(std::string(*record.parent_uuid))
                      : agents_by_record_.end();
    agent = parent != agents_by_record_.end() ? parent->second
                                              : last_sidechain_agent_;
  }
  if (record.uuid) agents_by_record_[std::string(*record.uuid)] = agent;
  last_sidechain_agent_ = agent;
  return agent;
}

void TurnBuilder::note_tasks(const TranscriptRecord& record, std::size_t turn,
                             std::size_t first_block) {
  for (TaskCall& task : *record.tasks) {
    const Position at{turn, first_block + task.block};
    const std::string& id = turns_[at.turn].blocks[at.block].id;
    if (id.empty()) continue;
    tasks_by_id_[id] = at;
    if (!task.prompt.empty()) task_ids_by_prompt_[std::move(task.prompt)] = id;
  }
}

void TurnBuilder::note_result_agent(const TranscriptRecord& record,
                                    const Turn& turn) {
  if (!record.result_agent_id || record.result_agent_id->empty()) return;
  for (const Block& b : turn.blocks) {
    if (b.kind != Block::Kind::tool_result || b.id.empty()) continue;
    auto position = tasks_by_id_.find(b.id);
    if (position == tasks_by_id_.end()) continue;
    Block& use = turns_[position->second.turn].blocks[position->second.block];
    use.agent_id = std::string(*record.result_agent_id);
    touched(position->second.turn);
  }
}

void TurnBuilder::add_message(TranscriptRecord& record) {
  std::vector<Block>& blocks = *record.blocks;
  std::string role(record.role ? *record.role : *record.type);
  const bool sidechain = record.is_sidechain || record.agent_id.has_value();
  std::string agent;
  if (sidechain) {
    agent = sidechain_agent(record, role);
    if (!options_.sidechains) return;
  }
  // CLI bookkeeping: caveats, expanded commands and its own stand-in
  // replies.
  if (record.is_meta) return;
  if (role == "assistant" && record.model == "<synthetic>") return;
  if (blocks.empty()) return;

  Turn::Kind kind = Turn::Kind::ordinary;
  if (role == "user" && !classify_user_record(record, blocks, kind)) return;

  if (role == "assistant" && record.message_id && !record.message_id->empty()) {
    auto [reply, first] =
        reply_turns_.try_emplace(std::string(*record.message_id), turns_.size());
    if (!first) {
      // A reply written one content block per record: one turn, its blocks
      // in file order, the first record's timestamp.
      Turn& turn = turns_[reply->second];
      touched(reply->second);
      const std::size_t offset = turn.blocks.size();
      turn.blocks.insert(turn.blocks.end(), std::make_move_iterator(blocks.begin()),
                         std::make_move_iterator(blocks.end()));
      if (!sidechain) note_tasks(record, reply->second, offset);
      return;
    }
  }
  // Gathered in a buffer the caller reuses, then moved into a list of
  // exactly the right size: one allocation per turn.
  push(record, std::move(role), kind,
       std::vector<Block>(std::make_move_iterator(blocks.begin()),
                          std::make_move_iterator(blocks.end())));
  Turn& turn = turns_.back();
  if (sidechain) {
    turn.sidechain = true;
    turn.agent_id = std::move(agent);
  } else {
    note_tasks(record, turns_.size() - 1, 0);
  }
  note_result_agent(record, turn);
}

}  // namespace vorda
