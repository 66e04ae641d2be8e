// Turns transcript records, one at a time in file order, into the
// conversation's turns: what each record becomes (a prompt, a reply, a
// tool result, a command, …, or nothing), a reply split over several
// records joined into one turn, and sub-agents tied to the Task tool use
// that started them. Everything is decided as the record arrives; earlier
// turns are only appended to or annotated, never read again as a whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "transcripts/transcript_reader.h"
#include "transcripts/transcript_record.h"
#include "transcripts/usage.h"

namespace vorda {

class TurnBuilder {
 public:
  explicit TurnBuilder(const TranscriptReadOptions& options) : options_(options) {}

  // Takes the record's blocks (its buffer is left in an unspecified state).
  void add(TranscriptRecord& record);

  // The turns so far; the caller may reserve room in it, or put back the
  // turns of a copy of this builder whose turns were moved away.
  std::vector<Turn>& turns() { return turns_; }

  // The lowest index of a turn added or changed since the last
  // forget_changes() (the turn count when none was).
  std::size_t first_changed() const { return std::min(first_changed_, turns_.size()); }
  void forget_changes() { first_changed_ = turns_.size(); }

  // The text of the newest ai-title or summary record so far.
  const std::optional<std::string>& title() const { return title_; }

  // The token usage of the records so far, sub-agents' records in the file
  // included, whichever way sidechains are read.
  const ThreadUsage& usage() const { return usage_.usage(); }

 private:
  struct Position {
    std::size_t turn = 0;
    std::size_t block = 0;
  };

  void add_message(TranscriptRecord& record);
  void count_usage(const TranscriptRecord& record, std::string_view type,
                   bool sidechain);
  std::string sidechain_agent(const TranscriptRecord& record,
                              std::string_view role);
  void note_tasks(const TranscriptRecord& record, std::size_t turn,
                  std::size_t first_block);
  void note_result_agent(const TranscriptRecord& record, const Turn& turn);
  void push(const TranscriptRecord& record, std::string role, Turn::Kind kind,
            std::vector<Block> blocks);
  void add_queue_entry(const TranscriptRecord& record, Turn::Kind kind,
                       std::vector<Block> blocks, std::string_view text);
  void withdraw_queued(const TranscriptRecord& record);
  void take_queued(const TranscriptRecord& record);
  void deliver_queued(std::string_view text);
  void add_api_error(const TranscriptRecord& record);
  // Takes turn `turn` out, keeping every index held on later turns right.
  void erase_turn(std::size_t turn);

  void touched(std::size_t turn) { first_changed_ = std::min(first_changed_, turn); }

  TranscriptReadOptions options_;
  std::vector<Turn> turns_;
  std::size_t first_changed_ = 0;
  // The turn of each reply by its message id, for the records after its
  // first.
  std::unordered_map<std::string, std::size_t> reply_turns_;
  // Task tool uses by their id, and by their prompt until their sub-agent's
  // first prompt shows up.
  std::unordered_map<std::string, Position> tasks_by_id_;
  std::unordered_map<std::string, std::string> task_ids_by_prompt_;
  // With sidechains: the agent of each sub-agent record by its uuid, so that
  // the records after a sub-agent's first prompt find their agent through
  // their parent.
  std::unordered_map<std::string, std::string> agents_by_record_;
  std::string last_sidechain_agent_;
  // Queue entries shown where they were queued, until they are delivered
  // (then shown where they arrive instead) or pulled back (then not at
  // all). `taken`: a dequeue took it to be sent, so it is no longer
  // pulled back with the rest.
  struct QueuedEntry {
    std::size_t turn = 0;
    std::string text;
    bool taken = false;
  };
  std::vector<QueuedEntry> queued_;
  // The API error notice a retry of the same error adds to, while nothing
  // else came after it.
  std::optional<std::size_t> api_error_turn_;
  std::optional<std::string> title_;
  UsageCounter usage_;
};

}  // namespace vorda
