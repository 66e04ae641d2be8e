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
// The session list looks at a busy session's last records on every poll,
// and only when the file changed after the latest hook event; the last
// few records are what tells a finished turn.
constexpr std::size_t kListedTailBytes = 64 * 1024;

std::optional<std::vector<TranscriptStep>> transcript_steps(
    const std::string& uuid, TranscriptLookup lookup) {
  if (lookup == TranscriptLookup::kCacheOnly) {
    auto cached = peek_cached_conversation(uuid);
    if (!cached) return std::nullopt;
    return steps_from_turns(cached->turns);
  }
  if (uuid.find('/') != std::string::npos) return std::nullopt;
  auto tail = read_transcript_tail(uuid, kTranscriptTailBytes);
  if (!tail) return std::nullopt;
  return steps_from_jsonl(*tail);
}

// The last records of a busy session's transcript, when they were written
// after the hooks' latest event (the only ones that can end the turn).
std::optional<std::vector<TranscriptStep>> steps_after_hooks(
    const std::string& uuid, const HookActivity& hooks,
    TranscriptLookup lookup) {
  if (uuid.empty() || uuid.find('/') != std::string::npos) return std::nullopt;
  auto stat = stat_transcript(uuid);
  if (!stat) return std::nullopt;
  const Timestamp modified{std::chrono::sys_seconds(
                               std::chrono::seconds(stat->mtime_secs)) +
                           std::chrono::nanoseconds(stat->mtime_nanos)};
  if (modified < hooks.at) return std::nullopt;
  auto tail = read_transcript_tail(uuid, lookup == TranscriptLookup::kCacheOnly
                                             ? kListedTailBytes
                                             : kTranscriptTailBytes);
  if (!tail) return std::nullopt;
  return steps_from_jsonl(*tail);
}

Activity activity_from(const Session& session, bool alive, const Timestamp& now,
                       std::optional<HookActivity> hooks,
                       TranscriptLookup lookup) {
  ActivityEvidence evidence;
  evidence.alive = alive;
  evidence.last_activity = session.last_activity;
  evidence.last_pane_size = session.last_pane_size;
  evidence.stale_after = stale_working_window();
  evidence.hooks = std::move(hooks);
  if (alive && evidence.hooks) {
    const HookActivity& record = *evidence.hooks;
    if (record.state == ActivityState::kWorking ||
        record.state == ActivityState::kNeedsYou) {
      // The hooks know the conversation the session is in now (after a
      // /clear too); the binding serves a record without one.
      const std::string uuid = !record.session_id.empty()
                                   ? record.session_id
                                   : session.transcript_uuid.value_or("");
      if (auto steps = steps_after_hooks(uuid, record, lookup)) {
        evidence.turn_end = turn_end_from_transcript(*steps, now);
      }
    }
  } else if (alive && session.transcript_uuid) {
    if (auto steps = transcript_steps(*session.transcript_uuid, lookup)) {
      evidence.transcript = activity_from_transcript(*steps);
    }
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
