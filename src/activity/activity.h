// What a session's assistant is doing right now, as every surface shows it:
// working, waiting for the user's approval or answer, finished its turn,
// gone, or not known. Each value says where it was learnt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "timestamp.h"

namespace vorda {

enum class ActivityState {
  kWorking,   // a prompt was submitted; a tool runs or just finished
  kNeedsYou,  // a permission prompt or another dialog waits for the user
  kWaiting,   // the answer is finished: the user's turn
  kEnded,     // the assistant (or its tmux session) is gone
  kUnknown,   // nothing to go by yet
};

// Where a state came from: the assistant's own hook events (exact), the
// transcript's last records, or the pane seen by the watchdog (guesses).
enum class ActivitySource { kHooks, kTranscript, kPane };

struct Activity {
  ActivityState state = ActivityState::kUnknown;
  // When the session entered this state; nothing when it cannot be told.
  std::optional<Timestamp> since;
  // A short hint: the running tool's name, the notification's message.
  std::optional<std::string> detail;
  ActivitySource source = ActivitySource::kPane;

  friend bool operator==(const Activity&, const Activity&) = default;
};

// "working", "needs_you", "waiting", "ended", "unknown".
std::string_view activity_state_name(ActivityState state);
std::optional<ActivityState> parse_activity_state(std::string_view name);
// "hooks", "transcript", "pane".
std::string_view activity_source_name(ActivitySource source);

// {"detail":…|null,"since":…|null,"source":…,"state":…}, keys ascending.
nlohmann::json activity_to_json(const Activity& activity);

// The short form a terminal table shows: "working", "needs you",
// "waiting 12m", "waiting 3h", "ended", "unknown"; the wait counts from
// `since` to `now`.
std::string activity_label(const Activity& activity, const Timestamp& now);

}  // namespace vorda
