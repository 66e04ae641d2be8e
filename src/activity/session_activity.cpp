#include "activity/session_activity.h"

#include <nlohmann/json.hpp>

#include "activity/activity_store.h"
#include "activity/record_cache.h"
#include "activity/resolve_activity.h"
#include "activity/transcript_activity.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

// Enough of a transcript's end for its last few records; a record holding a
// large tool result may push the earlier ones out, which only costs the
// prompt's time.
constexpr std::size_t kTranscriptTailBytes = 256 * 1024;

std::optional<Activity> transcript_activity(const std::string& uuid,
                                            TranscriptLookup lookup) {
  if (lookup == TranscriptLookup::kCacheOnly) {
    auto cached = peek_cached_conversation(uuid);
    if (!cached) return std::nullopt;
    return activity_from_transcript(steps_from_turns(cached->turns));
  }
  if (uuid.find('/') != std::string::npos) return std::nullopt;
  auto tail = read_transcript_tail(uuid, kTranscriptTailBytes);
  if (!tail) return std::nullopt;
  return activity_from_transcript(steps_from_jsonl(*tail));
}

Activity activity_from(const Session& session, bool alive, const Timestamp& now,
                       std::optional<HookActivity> hooks,
                       TranscriptLookup lookup) {
  ActivityEvidence evidence;
  evidence.alive = alive;
  evidence.last_activity = session.last_activity;
  evidence.last_pane_size = session.last_pane_size;
  evidence.hooks = std::move(hooks);
  if (alive && !evidence.hooks && session.transcript_uuid) {
    evidence.transcript = transcript_activity(*session.transcript_uuid, lookup);
  }
  return resolve_activity(evidence, now);
}

}  // namespace

SessionActivityReader::SessionActivityReader(TranscriptLookup lookup)
    : lookup_(lookup) {
  if (auto dir = activity_dir()) dir_ = std::move(*dir);
}

Activity SessionActivityReader::activity_of(const Session& session, bool alive,
                                            const Timestamp& now) const {
  std::optional<HookActivity> hooks;
  if (dir_) hooks = read_hook_activity(*dir_, session.tmux_name);
  return activity_from(session, alive, now, std::move(hooks), lookup_);
}

ListedActivity::ListedActivity(const State& state) {
  auto dir = activity_dir();
  if (!dir) return;
  std::vector<std::string> names;
  names.reserve(state.sessions.size());
  for (const Session& s : state.sessions) names.push_back(s.tmux_name);
  records_ = cached_hook_records(*dir, names);
}

nlohmann::json ListedActivity::json_of(const Session& session, bool alive,
                                       const Timestamp& now) const {
  std::optional<HookActivity> hooks;
  if (auto it = records_.find(session.tmux_name); it != records_.end()) {
    hooks = it->second;
  }
  return activity_to_json(activity_from(session, alive, now, std::move(hooks),
                                        TranscriptLookup::kCacheOnly));
}

}  // namespace vorda
