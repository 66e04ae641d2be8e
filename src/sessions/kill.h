// Ending sessions: one by name, or every session idle for too long. The
// tmux session ends before its record goes, so a failure in between leaves
// a record the watchdog can still see and clean up.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error.h"
#include "state.h"
#include "timestamp.h"

namespace vorda {

// Whether a tmux session that is not recorded may be ended by its exact
// name: the user's own command may; the API only acts on its own sessions.
enum class UnrecordedSessions { kLeaveAlone, kKillByExactName };

enum class KillOutcome {
  kKilledRecorded,    // `killed` holds the recorded sessions that matched
  kKilledUnrecorded,  // the tmux session named exactly `target` was ended
  kNotFound,          // nothing matched (`killed` is empty)
  kBadName,           // `problem` says why the name cannot be a tmux name
};

struct KillResult {
  KillOutcome outcome = KillOutcome::kNotFound;
  std::vector<std::string> killed;
  std::string problem;
};

// Ends every recorded session whose tmux name or label slug is `target`.
// `target` must not be empty.
Result<KillResult> kill_session(const std::string& target,
                                UnrecordedSessions unrecorded);

// The one rule for "stale": idle for at least `idle_hours`, and not marked
// keepalive unless those are included. A threshold too large to count in
// minutes is never reached.
bool is_stale(const Session& session, const Timestamp& now,
              std::uint64_t idle_hours, bool include_keepalive);

struct KillStaleRequest {
  std::uint64_t idle_hours = 24;
  bool include_keepalive = false;
  // When set, only these sessions go, if they are still recorded and still
  // stale: the ones a user was shown and agreed to.
  std::optional<std::set<std::string>> only;
};

// The tmux names of the sessions ended, in state order.
Result<std::vector<std::string>> kill_stale_sessions(
    const KillStaleRequest& request);

}  // namespace vorda
