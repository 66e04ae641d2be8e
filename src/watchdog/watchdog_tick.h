// One reconciliation pass of the watchdog: pane activity, late remote-control
// URLs, keepalive restarts and the transcript -> bridge-session map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "state.h"
#include "timestamp.h"
#include "tmux/pane_list.h"

namespace vorda {

// Restarted sessions always start here, whatever their original directory.

// What one tick observed about one recorded session, keyed by tmux name.
struct SessionFinding {
  std::string tmux_name;
  // last_activity as the tick's snapshot had it; a different value in the
  // fresh load means another writer moved it during the tick.
  Timestamp seen_last_activity;
  // Byte length of the captured pane (live sessions only).
  std::optional<std::uint64_t> pane_size;
  // A URL found in the pane of a live session that had none.
  std::optional<std::string> rc_url;
  // The session was gone, marked keepalive, and was started again.
  bool restarted = false;
  // The latest time the assistant's hook events show the session in use
  // (live sessions with a hook record only): its latest event. A record
  // that still says working is no proof of use by itself.
  std::optional<Timestamp> hook_seen;
};

struct TickFindings {
  Timestamp time;
  std::vector<SessionFinding> sessions;
  // Transcript id -> bridge id; inserted or replaced, never removed.
  std::map<std::string, std::string> bridges;
};

// Applies a tick's findings to a freshly loaded state: sessions are matched
// by tmux_name, so ones removed during the tick stay removed and ones added
// stay untouched. Returns the names of restarted sessions that are no longer
// recorded (their new tmux sessions are orphans).
std::vector<std::string> apply_tick_findings(State& state,
                                             const TickFindings& findings);

// The tick's connections to the machine that tests replace.
struct WatchdogTickSetup {
  std::function<Timestamp()> clock = [] { return Timestamp::now(); };
  std::string proc_root = "/proc";
  std::function<TmuxPaneList()> list_panes = tmux_list_panes;
};

// Slow work (tmux, /proc, restarts) runs without the state lock; only the
// findings are merged in one locked update. A state file that cannot be
// loaded fails the tick and is never rewritten. The owners of the
// transcripts the assistant processes write go to record_thread_owners
// (thread_owners.h), not to the state file.
Status watchdog_tick(const WatchdogTickSetup& setup);
Status watchdog_tick();

}  // namespace vorda
