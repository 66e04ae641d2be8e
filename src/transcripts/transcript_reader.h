// The assistant's JSON Lines transcripts read into conversation turns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json_fwd.hpp>

#include "error.h"

namespace vorda {

// Larger transcripts are refused so one runaway file cannot take the
// daemon's memory; exactly this many bytes is still read.
inline constexpr std::uint64_t MAX_TRANSCRIPT_BYTES = 33554432;

// One piece of a turn's content. Which members a block uses depends on its
// kind; the others stay empty (or false / zero), and empty means absent.
// A conversation holds many blocks, so the members are shared by meaning
// rather than one per JSON key:
//   text     the text shown in full: a text or thinking block's text, a
//            tool_result's first lines ("preview") when its summary shows
//            less than the whole output
//   name     what the block is about: the tool of a tool_use, the media of
//            an attachment ("image", "pdf" or "file")
//   summary  one line about it: a tool_use's input, a tool_result's
//            output, an attachment's media type ("media_type")
//   id       a tool_use's own id; the tool_use a tool_result answers
//            ("tool_use_id")
// A task notification keeps its task id in `id`, its status in `name`, its
// summary in `summary` and the task's whole output in `text`; an API error
// notice its line in `summary` and the retries it stands for in
// `full_length`.
struct Block {
  enum class Kind : std::uint8_t {
    text,
    tool_use,
    tool_result,
    thinking,
    attachment,
    notification,
    api_error,
  };
  Kind kind = Kind::text;
  bool is_error = false;  // tool_result: the tool reported a failure
  std::string text;
  std::string name;
  std::string summary;
  std::string id;
  // tool_use that started a sub-agent: that agent; a tool_result that says
  // which agent its call launched.
  std::string agent_id;
  // tool_result with a preview: characters of the whole output; tool_use
  // whose summary shows less than its input: characters of the input.
  std::uint64_t full_length = 0;

  static Block make_text(std::string text);
  static Block make_tool_use(std::string name, std::string summary);
  static Block make_tool_result(std::string summary);
  static Block make_thinking(std::string text);
  static Block make_attachment(std::string media, std::string media_type);

  friend bool operator==(const Block&, const Block&) = default;
};

struct Turn {
  // What a turn is beyond its role. `ordinary` is a prompt (role user) or a
  // reply (role assistant); the others are the assistant CLI's own records.
  enum class Kind : std::uint8_t {
    ordinary,
    tool_result,  // a user record holding only tool results
    command,      // a slash command, or the output of a local one
    interrupted,  // the user stopped the assistant
    compact,      // a compaction, or the summary that continues after it
    queued,       // a prompt typed while the assistant was busy
    notification, // a background task reported back
    api_error,    // a run of failed requests the CLI retried
  };
  std::string role;
  std::optional<std::string> timestamp;
  std::optional<std::string> source;
  std::vector<Block> blocks;  // never empty
  Kind kind = Kind::ordinary;
  bool sidechain = false;  // a sub-agent's turn
  std::string agent_id;    // the sub-agent's id, when known

  friend bool operator==(const Turn&, const Turn&) = default;
};

// The JSON forms, keys in ascending order; keys that carry no information
// for a block or turn (an absent id, is_error false, kind ordinary, …) are
// left out, so a plain prompt or reply has only its original keys.
//   {"kind":"text","text":…}  {"kind":"thinking","text":…}
//   {"agent_id"?,"id"?,"input_length"?,"kind":"tool_use","name":…,"summary":…}
//   {"full_length"?,"is_error"?,"kind":"tool_result","preview"?,"summary":…,
//    "tool_use_id"?}
//   {"kind":"attachment","media":…,"media_type"?}
//   {"kind":"notification","output":…,"status":…,"summary":…,"task_id":…}
//   {"count":…,"kind":"api_error","summary":…}
nlohmann::json block_to_json(const Block& block);
// {"agent_id"?,"blocks":[…],"kind"?,"role":…,"sidechain"?,"source":…|null,
//  "timestamp":…|null}
nlohmann::json turn_to_json(const Turn& turn);
nlohmann::json turns_to_json(const std::vector<Turn>& turns);
// turns_to_json(turns) as compact text, written directly: the same bytes as
// dumping the tree, without building one for a large conversation. With
// `offsets`, where each turn's object begins in the text.
std::string turns_json_text(const std::vector<Turn>& turns,
                            std::vector<std::size_t>* offsets = nullptr);
// turns_json_text(turns, offsets) for turns whose first `from` are those of
// `json` (with the turn offsets `json_offsets`): only the turns from `from`
// on are written again. `from` is at most json_offsets.size().
std::string extend_turns_json(std::string_view json,
                              const std::vector<std::size_t>& json_offsets,
                              const std::vector<Turn>& turns, std::size_t from,
                              std::vector<std::size_t>* offsets = nullptr);
// The same on a text and offsets the caller gives up.
void extend_turns_json_in_place(std::string& json, std::vector<std::size_t>& offsets,
                                const std::vector<Turn>& turns, std::size_t from);
// The name of a turn kind in the JSON form ("" for ordinary).
std::string_view turn_kind_name(Turn::Kind kind);

// $HOME/.claude/projects/-home-vorda-project; "HOME not set" otherwise.
Result<std::string> projects_dir();

struct TranscriptStat {
  std::string path;
  // The file's identity: a rewrite through a rename gets a new inode.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_secs = 0;
  std::uint32_t mtime_nanos = 0;
  std::uint64_t size = 0;
};
// The metadata `info`, one stat of `path`, says of that file.
TranscriptStat transcript_stat_of(std::string path, const struct stat& info);
// The transcript {uuid}.jsonl in projects_dir: "transcript not found: {uuid}"
// when absent, the size-cap message when above MAX_TRANSCRIPT_BYTES. The
// uuid is used unchanged; callers make sure it holds no '/'.
Result<TranscriptStat> stat_transcript(const std::string& uuid);

struct TranscriptReadOptions {
  // Include the turns of sub-agents (sidechain records), marked as such;
  // they are left out otherwise.
  bool sidechains = false;
};

// Streams the file through a 64 KiB buffer and returns its turns in file
// order: prompts and replies, tool results, and the assistant CLI's own
// records that a reader of the conversation should see (commands,
// interruptions, compactions, queued prompts). A reply written as several
// records that share one message id is one turn. Lines that are not UTF-8
// or not JSON, and records with nothing to show, are skipped. Fails only
// when the file cannot be opened or read.
Result<std::vector<Turn>> parse_transcript(
    const std::string& path, const TranscriptReadOptions& options = {});

}  // namespace vorda
