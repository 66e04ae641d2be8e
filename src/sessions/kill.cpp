/*
 * Ends sessions and removes their records. kill_session removes every record matching target and
 * kills those tmux sessions in one update_state pass. Only when nothing recorded matched and
 * kKillByExactName is allowed does it check the name and kill an unrecorded tmux session of
 * exactly that name. kill_stale_sessions does the same removal with is_stale as the test,
 * optionally narrowed to the names in `only`.
 */
#include "sessions/kill.h"

#include <climits>

#include "tmux/tmux.h"
#include "tmux/tmux_args.h"

namespace vorda {

Result<KillResult> kill_session(const std::string& target,
                                UnrecordedSessions unrecorded) {
  KillResult result;
  Status saved = update_state([&](State& state) {
    result.killed = remove_sessions_if(
        state, [&](const Session& s) { return session_matches(s, target); });
    // Nothing matched: the pass reports no change and the outcome stays kNotFound.
    if (result.killed.empty()) return false;
    for (const auto& name : result.killed) tmux_kill_session(name);
    return true;
  });
  if (!saved) return saved.error();
  if (!result.killed.empty()) {
    result.outcome = KillOutcome::kKilledRecorded;
    return result;
  }
  if (unrecorded == UnrecordedSessions::kLeaveAlone) return result;
  // Only a name tmux resolves to exactly that session.
  if (Status valid = check_session_name(target); !valid) {
    result.outcome = KillOutcome::kBadName;
    result.problem = valid.error().message;
    return result;
  }
  if (tmux_has_session(target)) {
    tmux_kill_session(target);
    result.outcome = KillOutcome::kKilledUnrecorded;
  }
  return result;
}

bool is_stale(const Session& session, const Timestamp& now,
              std::uint64_t idle_hours, bool include_keepalive) {
  if (session.keepalive && !include_keepalive) return false;
  // idle_hours * 60 must fit in long long. Above LLONG_MAX / 60 the threshold is treated as never
  // reached; for example 24 hours becomes 1440 minutes.
  if (idle_hours > static_cast<std::uint64_t>(LLONG_MAX / 60)) return false;
  return idle_minutes(session, now) >= static_cast<long long>(idle_hours * 60);
}

Result<std::vector<std::string>> kill_stale_sessions(
    const KillStaleRequest& request) {
  std::vector<std::string> killed;
  Status saved = update_state([&](State& state) {
    // One `now` for the whole pass, so every session is judged against the same time.
    const Timestamp now = Timestamp::now();
    killed = remove_sessions_if(state, [&](const Session& s) {
      // A name outside `only` survives even when stale, and a name inside it must still be stale
      // now.
      if (request.only && request.only->count(s.tmux_name) == 0) return false;
      return is_stale(s, now, request.idle_hours, request.include_keepalive);
    });
    for (const auto& name : killed) tmux_kill_session(name);
    return !killed.empty();
  });
  if (!saved) return saved.error();
  return killed;
}

}  // namespace vorda
