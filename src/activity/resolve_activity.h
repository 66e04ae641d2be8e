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

struct ActivityEvidence {
  bool alive = false;  // the tmux session exists
  std::optional<HookActivity> hooks;
  // activity_from_transcript of the session's transcript, when it has one.
  std::optional<Activity> transcript;
  // The watchdog's record of the pane (Session::last_activity and
  // last_pane_size; a size of 0 means it has not looked yet).
  Timestamp last_activity;
  std::uint64_t last_pane_size = 0;
};

//   tmux session gone       ended (the hook record's end, if it has one)
//   hook record             its state, source "hooks"
//   transcript              its state, source "transcript"
//   pane changed lately     working, source "pane"
//   pane still              waiting since the last change, source "pane"
//   pane never seen         unknown
Activity resolve_activity(const ActivityEvidence& evidence,
                          const Timestamp& now);

}  // namespace vorda
