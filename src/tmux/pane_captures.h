// Captures many panes with few tmux clients: starting one tmux client per
// pane costs far more CPU than the capture itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorda {

// For each name, in order, the text `tmux_capture_pane(name, lines)` gives
// (non-UTF-8 replaced); empty where the capture fails. Panes are captured in
// batches, one tmux client per batch; a batch that stops early (a session
// ended meanwhile) falls back to one capture per remaining pane. A batch
// that runs out of time (tmux_time_limit) leaves it and the rest empty.
std::vector<std::string> capture_panes(const std::vector<std::string>& names,
                                       std::uint64_t lines);

}  // namespace vorda
