// The thin layer over the tmux client: one short-lived process per call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace vorda {

bool tmux_has_session(const std::string& name);
Status tmux_new_session(const std::string& name, const std::string& cwd,
                        const std::string& shell_command);
// Empty when no server runs or tmux cannot be started.
std::vector<std::string> tmux_list_sessions();
void tmux_kill_session(const std::string& name);
// The pane with up to `lines` lines of scroll-back; non-UTF-8 is replaced.
Result<std::string> tmux_capture_pane(const std::string& name,
                                      std::uint64_t lines);
// Types `text` literally, waits 80 ms, presses Enter.
Status tmux_send_keys(const std::string& name, const std::string& text);

}  // namespace vorda
