// The assistant's JSON Lines transcripts read into conversation turns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace vorda {

// Larger transcripts are refused so one runaway file cannot take the
// daemon's memory; exactly this many bytes is still read.
inline constexpr std::uint64_t MAX_TRANSCRIPT_BYTES = 33554432;

struct Block {
  enum class Kind { text, tool_use, tool_result };
  Kind kind = Kind::text;
  std::string text;     // text blocks only
  std::string name;     // tool_use only
  std::string summary;  // tool_use and tool_result

  static Block make_text(std::string text);
  static Block make_tool_use(std::string name, std::string summary);
  static Block make_tool_result(std::string summary);

  friend bool operator==(const Block&, const Block&) = default;
};

struct Turn {
  std::string role;
  std::optional<std::string> timestamp;
  std::optional<std::string> source;
  std::vector<Block> blocks;  // never empty

  friend bool operator==(const Turn&, const Turn&) = default;
};

// {"kind":"text","text":…} / {"kind":"tool_use","name":…,"summary":…} /
// {"kind":"tool_result","summary":…}
nlohmann::json block_to_json(const Block& block);
// {"blocks":[…],"role":…,"source":…|null,"timestamp":…|null}
nlohmann::json turn_to_json(const Turn& turn);
nlohmann::json turns_to_json(const std::vector<Turn>& turns);
// turns_to_json(turns) as compact text, written directly: the same bytes as
// dumping the tree, without building one for a large conversation.
std::string turns_json_text(const std::vector<Turn>& turns);

// $HOME/.claude/projects/-home-vorda-project; "HOME not set" otherwise.
Result<std::string> projects_dir();

struct TranscriptStat {
  std::string path;
  std::int64_t mtime_secs = 0;
  std::uint32_t mtime_nanos = 0;
  std::uint64_t size = 0;
};
// The transcript {uuid}.jsonl in projects_dir: "transcript not found: {uuid}"
// when absent, the size-cap message when above MAX_TRANSCRIPT_BYTES. The
// uuid is used unchanged; callers make sure it holds no '/'.
Result<TranscriptStat> stat_transcript(const std::string& uuid);

// Streams the file through a 64 KiB buffer and returns its user and
// assistant turns in file order; lines that are not UTF-8 or not JSON, and
// records of other types, are skipped. Fails only when the file cannot be
// opened or read.
Result<std::vector<Turn>> parse_transcript(const std::string& path);

}  // namespace vorda
