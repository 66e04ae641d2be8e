#include "transcripts/turn_builder.h"

#include "transcripts/cli_notes.h"
#include "transcripts/record_kind.h"
#include "text_util.h"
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

Block notification_block(std::string_view text) {
  TaskNotification n = task_notification(text).value_or(TaskNotification{});
  Block b;
  b.kind = Block::Kind::notification;
  b.id = std::move(n.task_id);
  b.name = std::move(n.status);
  b.summary = std::move(n.summary);
  b.text = std::move(n.output);
  return b;
}

// The text a queue entry and its delivered prompt are matched by.
std::string_view match_text(std::string_view text) { return trim(text); }

// The kind of a user record's turn, rewriting its blocks where the CLI's
// tags give way to what they mean. False when the record is a note with
// nothing to show (a local command that printed nothing).
bool classify_user_record(const TranscriptRecord& record, std::vector<Block>& blocks,
                          std::string& role, Turn::Kind& kind) {
  kind = Turn::Kind::ordinary;
  const bool one_text = blocks.size() == 1 && blocks[0].kind == Block::Kind::text;
  RecordFacts facts;
  facts.type = "user";
  facts.is_compact_summary = record.is_compact_summary;
  facts.only_tool_results = only_tool_results(blocks);
  if (one_text) facts.text = blocks[0].text;
  switch (classify_record(facts)) {
    case RecordKind::compact_summary:
      kind = Turn::Kind::compact;
      return true;
    case RecordKind::tool_result:
      kind = Turn::Kind::tool_result;
      return true;
    case RecordKind::slash_command:
      blocks[0].text = *slash_command_line(blocks[0].text);
      kind = Turn::Kind::command;
      return true;
    case RecordKind::command_output: {
      auto output = local_command_output(blocks[0].text);
      if (is_blank(*output)) return false;
      blocks[0].text = std::move(*output);
      kind = Turn::Kind::command;
      return true;
    }
    case RecordKind::interrupt_note:
      blocks[0].text = std::string(*interruption_note(blocks[0].text));
      kind = Turn::Kind::interrupted;
      return true;
    case RecordKind::task_notification:
      blocks[0] = notification_block(blocks[0].text);
      role = "system";
      kind = Turn::Kind::notification;
      return true;
    case RecordKind::skip:
      return false;
    default:
      return true;
  }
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

void TurnBuilder::count_usage(const TranscriptRecord& record, std::string_view type,
                              bool sidechain) {
  if (type == "assistant") {
    if (record.has_usage && record.model != "<synthetic>") {
      usage_.request(sidechain, record.message_id.value_or(std::string_view()),
                     record.model.value_or(std::string_view()), record.usage);
    }
  } else if (sidechain) {
    // A sub-agent's compactions are its own.
  } else if (type == "user") {
    if (record.is_compact_summary) usage_.compact_summary();
  } else if (type == "system") {
    if (record.subtype == "compact_boundary") usage_.compact_boundary();
  }
}

void TurnBuilder::add(TranscriptRecord& record) {
  const std::string_view type = *record.type;
  const bool sidechain = record.is_sidechain || record.agent_id.has_value();
  count_usage(record, type, sidechain);
  if (record.usage_only) return;
  if (type == "user" || type == "assistant") {
    add_message(record);
    return;
  }
  if (sidechain && !options_.sidechains) return;
  RecordFacts facts;
  facts.type = type;
  if (record.subtype) facts.subtype = *record.subtype;
  if (record.operation) facts.operation = *record.operation;
  if (record.content) facts.text = *record.content;
  switch (classify_record(facts)) {
    case RecordKind::title:
      if (!sidechain && record.title && !is_blank(*record.title)) {
        title_ = std::string(trim(*record.title));
      }
      return;
    case RecordKind::queued_prompt:
      // A prompt typed while the assistant was busy; the CLI records it
      // here, and again where it is delivered.
      add_queue_entry(record, Turn::Kind::queued,
                      {Block::make_text(std::string(*record.content))}, *record.content);
      break;
    case RecordKind::task_notification:
      add_queue_entry(record, Turn::Kind::notification,
                      {notification_block(*record.content)}, *record.content);
      break;
    case RecordKind::queue_delivered:
      take_queued(record);
      return;
    case RecordKind::withdrawn_prompts:
      withdraw_queued(record);
      return;
    case RecordKind::compact_boundary:
      push(record, "system", Turn::Kind::compact,
           {Block::make_text(std::string(kCompactedNote))});
      break;
    case RecordKind::slash_command:
      // A local command (/model) run by the CLI itself: shown as a typed
      // one is.
      push(record, "user", Turn::Kind::command,
           {Block::make_text(*slash_command_line(*record.content))});
      break;
    case RecordKind::command_output: {
      auto output = local_command_output(*record.content);
      if (is_blank(*output)) return;
      push(record, "user", Turn::Kind::command, {Block::make_text(std::move(*output))});
      break;
    }
    case RecordKind::api_error:
      add_api_error(record);
      break;
    default:
      return;
  }
  if (sidechain) {
    turns_.back().sidechain = true;
    turns_.back().agent_id = record.agent_id ? std::string(*record.agent_id) : "";
  }
}

void TurnBuilder::add_queue_entry(const TranscriptRecord& record, Turn::Kind kind,
                                  std::vector<Block> blocks, std::string_view text) {
  push(record, kind == Turn::Kind::queued ? "user" : "system", kind, std::move(blocks));
  queued_.push_back({turns_.size() - 1, std::string(match_text(text)), false});
}

void TurnBuilder::withdraw_queued(const TranscriptRecord&) {
  // Everything still waiting goes back to the editor, never sent.
  for (std::size_t i = queued_.size(); i-- > 0;) {
    if (!queued_[i].taken) erase_turn(queued_[i].turn);
  }
}

void TurnBuilder::take_queued(const TranscriptRecord& record) {
  // The entry with this text, else the oldest still waiting.
  const std::string_view text =
      record.content ? match_text(*record.content) : std::string_view();
  QueuedEntry* pick = nullptr;
  for (QueuedEntry& q : queued_) {
    if (!q.taken && !text.empty() && q.text == text) {
      pick = &q;
      break;
    }
  }
  for (QueuedEntry& q : queued_) {
    if (pick != nullptr) break;
    if (!q.taken) pick = &q;
  }
  if (pick != nullptr) pick->taken = true;
}

void TurnBuilder::deliver_queued(std::string_view text) {
  const std::string_view key = match_text(text);
  if (key.empty()) return;
  for (const QueuedEntry& q : queued_) {
    if (q.text == key) {
      // Shown once, where it arrived.
      erase_turn(q.turn);
      return;
    }
  }
}

void TurnBuilder::erase_turn(std::size_t turn) {
  turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(turn));
  touched(turn);
  for (auto& [id, at] : reply_turns_) {
    if (at > turn) --at;
  }
  for (auto& [id, at] : tasks_by_id_) {
    if (at.turn > turn) --at.turn;
  }
  std::erase_if(queued_, [turn](const QueuedEntry& q) { return q.turn == turn; });
  for (QueuedEntry& q : queued_) {
    if (q.turn > turn) --q.turn;
  }
  if (api_error_turn_) {
    if (*api_error_turn_ == turn) api_error_turn_.reset();
    else if (*api_error_turn_ > turn) --*api_error_turn_;
  }
}

void TurnBuilder::add_api_error(const TranscriptRecord& record) {
  std::string line = api_error_line(record.cause_raw, record.error_raw,
                                    record.content.value_or(std::string_view()));
  if (line.empty()) line = "request failed";
  if (api_error_turn_ && *api_error_turn_ + 1 == turns_.size()) {
    Block& notice = turns_.back().blocks.front();
    if (notice.summary == line) {
      // One more retry of the same failure.
      ++notice.full_length;
      touched(turns_.size() - 1);
      // The caller marks the turn again; it is the same one.
      return;
    }
  }
  Block b;
  b.kind = Block::Kind::api_error;
  b.summary = std::move(line);
  b.full_length = 1;
  push(record, "system", Turn::Kind::api_error, {std::move(b)});
  api_error_turn_ = turns_.size() - 1;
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
  const std::string_view record_agent =
      record.result_agent_id ? *record.result_agent_id : std::string_view();
  for (const Block& b : turn.blocks) {
    if (b.kind != Block::Kind::tool_result || b.id.empty()) continue;
    // toolUseResult.agentId, or the launch answer of a background agent.
    const std::string_view agent = !b.agent_id.empty() ? std::string_view(b.agent_id)
                                                       : record_agent;
    if (agent.empty()) continue;
    auto position = tasks_by_id_.find(b.id);
    if (position == tasks_by_id_.end()) continue;
    Block& use = turns_[position->second.turn].blocks[position->second.block];
    use.agent_id = std::string(agent);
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
  if (role == "user") {
    // The text as written, before a notification's tags are read.
    std::string delivered;
    if (!sidechain && blocks.size() == 1 && blocks[0].kind == Block::Kind::text &&
        !queued_.empty()) {
      delivered = blocks[0].text;
    }
    if (!classify_user_record(record, blocks, role, kind)) return;
    if (kind == Turn::Kind::ordinary || kind == Turn::Kind::notification) {
      deliver_queued(delivered);
    }
  }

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
