// Keeps the state file in step with tmux and the assistant's own files.
#pragma once

#include <atomic>

namespace vorda {

// The seconds between ticks: VORDA_RC_WATCHDOG_INTERVAL_SECS (a whole
// number, at least 1) or 15. The search indexer keeps the same cadence.
int watchdog_interval_secs();

// Runs ticks every 15 s until `shutdown` is set (checked every second).
void watchdog_loop(const std::atomic<bool>& shutdown);

}  // namespace vorda
