#include "transcripts/subagent_files.h"

#include "transcripts/line_reader.h"
#include "transcripts/record_text.h"

namespace vorda {
namespace {

// Bookkeeping records and a sub-agent's warm-up come before a main
// transcript's first prompt: a few dozen lines at most.
constexpr int kLinesChecked = 200;

}  // namespace

bool is_sidechain_record(simdjson::dom::element record) {
  bool sidechain = false;
  if (!record.at_key("isSidechain").get_bool().get(sidechain) && sidechain) {
    return true;
  }
  return dom_string_field(record, "agentId").has_value();
}

bool has_agent_file_name(std::string_view uuid) {
  return uuid.starts_with("agent-");
}

void TurnSides::add(simdjson::dom::element record) {
  auto type = dom_string_field(record, "type");
  if (!type || (*type != "user" && *type != "assistant")) return;
  if (is_sidechain_record(record)) {
    sidechain_ = true;
  } else {
    main_ = true;
  }
}

bool is_subagent_transcript(const std::string& path, std::string_view uuid) {
  if (has_agent_file_name(uuid)) return true;
  auto reader = LineReader::open(path);
  if (!reader) return false;
  simdjson::dom::parser parser;
  TurnSides sides;
  std::string_view line;
  for (int lines = 0; lines < kLinesChecked && !sides.any_main(); ++lines) {
    auto more = (*reader)->next(line);
    if (!more || !*more) break;
    simdjson::dom::element record;
    // The reader leaves the padding simdjson needs after every line.
    if (parser.parse(line.data(), line.size(), false).get(record)) continue;
    sides.add(record);
  }
  return sides.subagent();
}

}  // namespace vorda
