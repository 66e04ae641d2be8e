/*
 * Starts a remote-control session in a fixed order: it checks cwd (only when cwd_given), the
 * claude binary, a readable state file and, when asked, an unused name. Only then does it spawn,
 * run the caller's wait and read the pane. A capture failure gives empty text, so the record is
 * still saved, with rc_url from that empty text and last_pane_size 0.
 */
#include "sessions/new_rc_session.h"

#include "tmux/launch.h"
#include "tmux/naming.h"
#include "tmux/tmux.h"

namespace vorda {

Result<NewRcSession> new_rc_session(const NewRcSessionRequest& request) {
  NewRcSession result;
  if (request.cwd_given) {
    if (Status usable = check_session_cwd(request.cwd); !usable) {
      result.outcome = NewRcSessionOutcome::kBadCwd;
      result.problem = usable.error().message;
      return result;
    }
  }
  std::optional<std::string> claude = find_claude_binary();
  if (!claude) {
    result.outcome = NewRcSessionOutcome::kNoAssistant;
    return result;
  }
  if (auto state = load_state(); !state) return state.error();

  TmuxName made = make_tmux_name(repo_name(), request.label);
  // tmux_name is filled in even on refusal so the caller can report which name is taken.
  if (request.refuse_existing_name && tmux_has_session(made.name)) {
    result.outcome = NewRcSessionOutcome::kNameTaken;
    result.session.tmux_name = made.name;
    return result;
  }
  if (Status spawned =
          spawn_rc_session(made.name, *claude, request.cwd, request.label);
      !spawned) {
    return spawned.error();
  }
  if (request.wait_for_url) request.wait_for_url();

  auto pane = tmux_capture_pane(made.name, kNewSessionCaptureLines);
  const std::string text = pane ? *pane : std::string();
  result.session = new_session_record(made.name, request.label, made.slug,
                                      request.keepalive, "rc");
  result.session.rc_url = extract_rc_url(text);
  result.session.cwd = request.cwd;
  result.session.last_pane_size = text.size();

  if (Status saved = record_session(result.session); !saved) {
    return saved.error();
  }
  return result;
}

}  // namespace vorda
