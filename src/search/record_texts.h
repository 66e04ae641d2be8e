// What of one transcript line is searchable: the text of a prompt or a
// reply, the input of each tool call and the output of each tool result,
// each with its role. Thinking, images and the CLI's bookkeeping records
// are not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace vorda {

// A tool's whole output can run to megabytes; its first this many bytes
// are what is searchable of it.
inline constexpr std::size_t kMaxSearchTextBytes = 256 * 1024;

struct SearchText {
  std::string_view role;  // "user", "assistant" or "tool"
  std::string text;
};

struct RecordTexts {
  std::string timestamp;
  // The sub-agent the record belongs to (its agentId), when it names one.
  std::string agent;
  bool sidechain = false;
  std::vector<SearchText> texts;

  void clear() {
    timestamp.clear();
    agent.clear();
    sidechain = false;
    texts.clear();
  }
};

// Reads `line` (followed by at least SIMDJSON_PADDING readable bytes) into
// `out`; false when it is not JSON or not a user or assistant record with
// something to search. The texts hold no bytes 0x01 or 0x02: those mark a
// snippet's matches (search_query.h).
bool read_record_texts(simdjson::dom::parser& parser, std::string_view line,
                       RecordTexts& out);

}  // namespace vorda
