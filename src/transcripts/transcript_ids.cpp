/*
 * Checks the ids a request supplies. Transcript uuids are checked by refusing a few sequences,
 * agent and tool-use ids by a character whitelist and a length cap. A sub-agent's transcript name
 * is built from its id.
 */
#include "transcripts/transcript_ids.h"

namespace vorda {
namespace {

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_id(std::string_view id, std::size_t max_length) {
  // The length is checked before any character is looked at.
  if (id.empty() || id.size() > max_length) return false;
  for (char c : id) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

}  // namespace

bool is_safe_transcript_uuid(std::string_view uuid) {
  // A single '.' passes; only the pair ".." is refused, so "a.b" is accepted.
  return !uuid.empty() && uuid.find('/') == std::string_view::npos &&
         uuid.find("..") == std::string_view::npos &&
         uuid.find('\0') == std::string_view::npos;
}

bool is_valid_agent_id(std::string_view id) { return is_id(id, kMaxAgentIdLength); }

bool is_valid_tool_use_id(std::string_view id) {
  return is_id(id, kMaxToolUseIdLength);
}

std::string agent_transcript_uuid(std::string_view agent_id) {
  std::string name = "agent-";
  // The id is appended as given; "a3f9c21e" gives "agent-a3f9c21e".
  name += agent_id;
  return name;
}

}  // namespace vorda
