// Keeps the state file in step with tmux and the assistant's own files.
#pragma once

#include <atomic>

namespace vorda {

// Runs ticks every 15 s until `shutdown` is set (checked every second).
void watchdog_loop(const std::atomic<bool>& shutdown);

}  // namespace vorda
