// The thin layer over the tmux client: one short-lived process per call.
// Every call names its session exactly ("=name") and refuses a name that
// check_session_name (tmux_args.h) refuses: has-session answers false,
// kill-session does nothing, the others fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace vorda {

// Every tmux call is given this long, then killed: a tmux server that has
// stopped answering must not hold a worker, a page poll or the watchdog for
// ever. VORDA_RC_TMUX_TIMEOUT_SECS (a whole number of seconds, at least 1)
// overrides the 5 s default; it is read on every call.
inline constexpr std::chrono::seconds kDefaultTmuxTimeLimit{5};
std::chrono::seconds tmux_time_limit();
// The error of a tmux call that ran out of time, of kind timed_out:
// "tmux did not answer in {n} s".
Error tmux_timed_out(std::chrono::seconds limit);

bool tmux_has_session(const std::string& name);
// `cwd` is passed as a literal directory: tmux does not expand it.
Status tmux_new_session(const std::string& name, const std::string& cwd,
                        const std::string& shell_command);
// The names of the running sessions; empty when no server runs or tmux
// cannot be started. Fails only when tmux does not answer in time, so that
// a hung server is not taken for one without sessions.
Result<std::vector<std::string>> tmux_session_names();
// The same with a hung tmux as no sessions.
std::vector<std::string> tmux_list_sessions();
// How many times tmux_session_names ran tmux, for tests and benchmarks.
std::uint64_t tmux_list_sessions_call_count();
void tmux_kill_session(const std::string& name);
// The pane with up to `lines` lines of scroll-back; non-UTF-8 is replaced.
Result<std::string> tmux_capture_pane(const std::string& name,
                                      std::uint64_t lines);
// Presses Enter once in the session's active pane.
Status tmux_press_enter(const std::string& name);
// Types `text` exactly as given, waits 80 ms, presses Enter. Text that
// check_typeable refuses (a NUL, another control character but tab and
// newline, invalid UTF-8) fails before anything is typed.
Status tmux_send_keys(const std::string& name, const std::string& text);

// The pane's visible screen, without scroll-back, as `capture-pane -p`
// prints it; with `styled`, its colours and attributes stay in the text as
// SGR escape sequences (`-e`). Non-UTF-8 is replaced.
Result<std::string> tmux_capture_screen(const std::string& name, bool styled);
// Presses `keys` in order, one send-keys call each. Every key must pass
// check_pane_key (pane_keys.h); all are checked before the first is sent.
// Key names go to tmux as names, single characters literally after "-l --",
// so no key is ever read as free text or an option.
Status tmux_press_keys(const std::string& name,
                       const std::vector<std::string>& keys);

}  // namespace vorda
