/*
 * Picks the one activity shown for a session by falling through the evidence: a gone tmux session
 * is ended, then the hook record, then the transcript, then the watchdog's pane timing. A working
 * state from hooks or transcript becomes waiting once neither the pane nor the latest hook event
 * has moved for evidence.stale_after. A busy hook state yields to a transcript turn end stamped at
 * or after its latest event. stale_working_window only reads the environment, and the caller puts
 * its result into ActivityEvidence::stale_after.
 */
#include "activity/resolve_activity.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vorda {
namespace {

// Ten years in seconds, the largest window the environment may set; anything above it falls back
// to the default.
constexpr long long kMaxStaleSeconds = 10LL * 365 * 24 * 3600;

// Working that nothing has shown for `stale_after` (the watchdog moves
// last_activity when the pane changes; the hooks' latest event counts
// too) is over: waiting since the last sign of it.
std::optional<Activity> stale_working(const ActivityEvidence& evidence,
                                      const Timestamp& now) {
  if (evidence.last_pane_size == 0) return std::nullopt;  // pane not seen
  Timestamp last_sign = evidence.last_activity;
  if (evidence.hooks && last_sign < evidence.hooks->at) {
    last_sign = evidence.hooks->at;
  }
  // Example: last sign 300 s ago and a 180 s window; 300 is not under 180, so the result is
  // waiting since that sign.
  if (now.time - last_sign.time < evidence.stale_after) return std::nullopt;
  Activity stale;
  stale.state = ActivityState::kWaiting;
  stale.since = last_sign;
  stale.source = ActivitySource::kPane;
  return stale;
}

Activity from_hooks(const ActivityEvidence& evidence, const Timestamp& now) {
  const HookActivity& hooks = *evidence.hooks;
  const bool busy = hooks.state == ActivityState::kWorking ||
                    hooks.state == ActivityState::kNeedsYou;
  // Equal times count as ended: a turn end stamped at the hook's latest event means that event was
  // the turn's last.
  if (busy && evidence.turn_end && evidence.turn_end->since &&
      hooks.at <= *evidence.turn_end->since) {
    return *evidence.turn_end;
  }
  if (hooks.state == ActivityState::kWorking) {
    if (auto stale = stale_working(evidence, now)) return *stale;
  }
  return hook_activity_view(hooks);
}

}  // namespace

std::chrono::seconds stale_working_window() {
  const char* text = std::getenv("VORDA_RC_STALE_WORKING_SECS");
  if (text == nullptr) return kStaleWorkingDefault;
  const std::string_view digits(text);
  long long seconds = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // Rejects trailing text such as 2x, an empty value, zero, negatives, and anything above the cap
  // or outside long long.
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      seconds < 1 || seconds > kMaxStaleSeconds) {
    return kStaleWorkingDefault;
  }
  return std::chrono::seconds(seconds);
}

Activity resolve_activity(const ActivityEvidence& evidence,
                          const Timestamp& now) {
  if (!evidence.alive) {
    if (evidence.hooks && evidence.hooks->state == ActivityState::kEnded) {
      return hook_activity_view(*evidence.hooks);
    }
    Activity ended;
    ended.state = ActivityState::kEnded;
    ended.source = ActivitySource::kPane;
    return ended;
  }
  if (evidence.hooks) return from_hooks(evidence, now);
  if (evidence.transcript) {
    if (evidence.transcript->state == ActivityState::kWorking) {
      if (auto stale = stale_working(evidence, now)) return *stale;
    }
    return *evidence.transcript;
  }

  Activity pane;
  pane.source = ActivitySource::kPane;
  if (evidence.last_pane_size == 0) return pane;  // unknown
  if (now.time - evidence.last_activity.time < kPaneBusyWindow) {
    pane.state = ActivityState::kWorking;
  } else {
    pane.state = ActivityState::kWaiting;
    pane.since = evidence.last_activity;
  }
  return pane;
}

}  // namespace vorda
