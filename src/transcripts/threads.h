// Finding transcripts whose uuid is not known yet: the threads of a
// remote-control session, the transcript of a freshly spawned chat thread,
// and the editor chats a handoff can carry over.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.h"
#include "transcripts/thread_owners.h"
#include "transcripts/transcript_reader.h"
#include "transcripts/usage.h"

namespace vorda {

struct ThreadInfo {
  std::string uuid;
  std::string modified_at;  // RFC 3339, whole seconds, "Z"
  std::optional<std::string> source;
  std::string entrypoint;  // always "sdk-cli"
  // The newest "summary" or "ai-title" record's text.
  std::optional<std::string> title;
  std::optional<std::string> preview;           // first prompt, 100 chars
  std::optional<std::string> latest_assistant;  // last reply text, 140
  std::optional<std::string> cse_id;            // filled by the endpoint
  std::uint64_t turn_count = 0;
  // Counted in the same scan; with the session's sub-agent files.
  ThreadUsage usage;
};
// The thread object of the thread-list answer (keys as the fields).
nlohmann::json thread_info_to_json(const ThreadInfo& thread);

struct VscodeTranscript {
  std::string path;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> permission_mode;
  std::optional<std::string> first_user;  // first user text, 160 chars
  std::chrono::system_clock::time_point mtime;
  std::uint64_t turn_count = 0;
};

// Remote-control ("sdk-cli") transcripts modified at or after
// `cutoff_unix_seconds`, newest first. A missing directory is an empty list.
// Sub-agent files (subagent_files.h) are never threads.
Result<std::vector<ThreadInfo>> list_threads(std::int64_t cutoff_unix_seconds);
// The threads of the session `tmux_name`: the same list without the
// transcripts `owners` assigns to another tmux session. Those are left out
// before they are read.
Result<std::vector<ThreadInfo>> list_threads(std::int64_t cutoff_unix_seconds,
                                             std::string_view tmux_name,
                                             const ThreadOwnerMap& owners);
// The same with the owners the watchdog has found (thread_owners()).
Result<std::vector<ThreadInfo>> list_session_threads(
    std::int64_t cutoff_unix_seconds, std::string_view tmux_name);

// A transcript a session's thread list reads, with its metadata as one
// stat saw it before the read.
struct ThreadCandidate {
  std::string uuid;
  TranscriptStat file;
};
// The transcripts list_session_threads reads, in directory order, found
// from the directory and one stat each, never opened: what the list can
// change with is their content (size, modification time, identity) and
// which files there are.
Result<std::vector<ThreadCandidate>> session_thread_candidates(
    std::int64_t cutoff_unix_seconds, std::string_view tmux_name);
// The threads among `candidates`, newest first.
std::vector<ThreadInfo> read_threads(const std::vector<ThreadCandidate>& candidates);
// Editor ("claude-vscode") transcripts, newest first.
Result<std::vector<VscodeTranscript>> list_vscode_transcripts();

using TranscriptSnapshot = std::set<std::string>;
// The uuids of the transcripts present now; empty on any failure.
TranscriptSnapshot snapshot_transcripts();
// The newest transcript not in `snapshot`, if any; sub-agent files are
// passed over.
std::optional<std::string> find_new_transcript(
    const TranscriptSnapshot& snapshot);
// The same for a snapshot kept as a list (a session's pre_spawn_jsonls).
std::optional<std::string> find_new_transcript(
    const std::vector<std::string>& snapshot);

}  // namespace vorda
