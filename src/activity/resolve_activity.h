// The one activity shown for a session, chosen from what is known about
// it: its hook events when the assistant sends them, else its transcript's
// last records, else what the watchdog saw of its pane. Pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "activity/activity.h"
#include "activity/hook_activity.h"
#include "timestamp.h"

namespace vorda {

// A pane whose text changed this recently counts as working. The watchdog
// looks every 15 s, so this covers the last two looks.
inline constexpr std::chrono::seconds kPaneBusyWindow{45};

// How long a working assistant's pane may stand still, with no hook event,
// before the work is taken to be over: an interrupt or a crash sends no
// Stop, and a real turn moves its spinner.
inline constexpr std::chrono::seconds kStaleWorkingDefault{180};

// kStaleWorkingDefault, or VORDA_RC_STALE_WORKING_SECS (whole seconds,
// at least 1) when that is set.
std::chrono::seconds stale_working_window();

struct ActivityEvidence {
  bool alive = false;  // the tmux session exists
  std::optional<HookActivity> hooks;
  // activity_from_transcript of the session's transcript, when it has one.
  std::optional<Activity> transcript;
  // turn_end_from_transcript of the same: a turn that ended without the
  // hooks hearing of it.
  std::optional<Activity> turn_end;
  // The watchdog's record of the pane (Session::last_activity and
  // last_pane_size; a size of 0 means it has not looked yet).
  Timestamp last_activity;
  std::uint64_t last_pane_size = 0;
  std::chrono::seconds stale_after = kStaleWorkingDefault;
};

//   tmux session gone       ended (the hook record's end, if it has one)
//   hook record             its state, source "hooks", except:
//     working or needs_you, and the transcript's turn ended at or after
//     the latest event      the turn's end, source "transcript"
//     working, and neither pane nor hooks moved for `stale_after`
//                           waiting since the later of the two, "pane"
//   transcript              its state, source "transcript"; working gives
//                           way to a still pane as above
//   pane changed lately     working, source "pane"
//   pane still              waiting since the last change, source "pane"
//   pane never seen         unknown
Activity resolve_activity(const ActivityEvidence& evidence,
                          const Timestamp& now);

}  // namespace vorda
