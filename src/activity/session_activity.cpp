#include "activity/session_activity.h"

#include "activity/activity_store.h"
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

}  // namespace

SessionActivityReader::SessionActivityReader(TranscriptLookup lookup)
    : lookup_(lookup) {
  if (auto dir = activity_dir()) dir_ = std::move(*dir);
}

Activity SessionActivityReader::activity_of(const Session& session, bool alive,
                                            const Timestamp& now) const {
  ActivityEvidence evidence;
  evidence.alive = alive;
  evidence.last_activity = session.last_activity;
  evidence.last_pane_size = session.last_pane_size;
  if (dir_) evidence.hooks = read_hook_activity(*dir_, session.tmux_name);
  if (alive && !evidence.hooks && session.transcript_uuid) {
    evidence.transcript =
        transcript_activity(*session.transcript_uuid, lookup_);
  }
  return resolve_activity(evidence, now);
}

nlohmann::json listed_session_activity(const Session& session, bool alive,
                                       const Timestamp& now) {
  const SessionActivityReader reader(TranscriptLookup::kCacheOnly);
  return activity_to_json(reader.activity_of(session, alive, now));
}

}  // namespace vorda
