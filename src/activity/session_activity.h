// The activity of recorded sessions, read from where it is kept: the hook
// records, the transcripts and the state file's pane fields.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "activity/activity.h"
#include "activity/hook_activity.h"
#include "state.h"
#include "timestamp.h"

namespace vorda {

// How a session's transcript may be consulted when its hooks say nothing.
enum class TranscriptLookup {
  // Only what the daemon's turn cache already holds: the session list is
  // polled by every open page and never reads a transcript.
  kCacheOnly,
  // The transcript file's last records (a command run once).
  kReadTail,
};

class SessionActivityReader {
 public:
  explicit SessionActivityReader(TranscriptLookup lookup);

  Activity activity_of(const Session& session, bool alive,
                       const Timestamp& now) const;

 private:
  TranscriptLookup lookup_;
  std::optional<std::string> dir_;  // nothing when HOME is unusable
};

// The activity column of the session list: the hook records of all listed
// sessions taken at once from the daemon's record cache, the turn cache and
// the pane fields; no transcript is read.
class ListedActivity {
 public:
  explicit ListedActivity(const State& state);

  // activity_to_json of the session's activity.
  nlohmann::json json_of(const Session& session, bool alive,
                         const Timestamp& now) const;

 private:
  std::map<std::string, HookActivity> records_;
};

}  // namespace vorda
