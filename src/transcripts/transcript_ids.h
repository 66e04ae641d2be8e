// The ids a request names transcripts, sub-agents and tool uses by, checked
// before any of them becomes part of a file name or a lookup.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorda {

inline constexpr std::size_t kMaxAgentIdLength = 64;
inline constexpr std::size_t kMaxToolUseIdLength = 128;

// A transcript uuid as the conversation endpoints take it: not empty, no
// '/', no "..", no NUL.
bool is_safe_transcript_uuid(std::string_view uuid);

// [A-Za-z0-9_-]{1,64}: the ids the CLI gives sub-agents, and the Task tool
// use ids that stand for the sub-agents of older CLIs.
bool is_valid_agent_id(std::string_view id);

// [A-Za-z0-9_-]{1,128}.
bool is_valid_tool_use_id(std::string_view id);

// The name (without ".jsonl") of a sub-agent's own transcript beside the
// session's: "agent-<id>".
std::string agent_transcript_uuid(std::string_view agent_id);

}  // namespace vorda
