// Starting a remote-control session: the assistant in a new tmux session,
// its URL read from the pane after a wait, and the record saved.
#pragma once

#include <functional>
#include <string>

#include "error.h"
#include "sessions/defaults.h"
#include "state.h"

namespace vorda {

struct NewRcSessionRequest {
  std::string label;
  std::string cwd{kDefaultCwd};
  // An explicit working directory must be an absolute path to an existing
  // directory; the default may be missing on a machine, and tmux then
  // starts in the home directory.
  bool cwd_given = false;
  bool keepalive = false;
  // Refuse when tmux already has a session of the new name (the command
  // line checks; the API's names are fresh enough).
  bool refuse_existing_name = false;
  // How the caller waits for the URL to be printed (a countdown on a
  // terminal, a plain sleep in a worker). Nothing waits when empty.
  std::function<void()> wait_for_url;
};

enum class NewRcSessionOutcome {
  kCreated,      // `session` was started and recorded
  kBadCwd,       // `problem` says why
  kNoAssistant,  // no `claude` executable was found
  kNameTaken,    // `session.tmux_name` already exists in tmux
};

struct NewRcSession {
  NewRcSessionOutcome outcome = NewRcSessionOutcome::kCreated;
  Session session;
  std::string problem;
};

// Errors: the state file cannot be read (checked before anything starts, so
// a session is never started that could not be recorded), tmux cannot start
// the session, or the record cannot be saved.
Result<NewRcSession> new_rc_session(const NewRcSessionRequest& request);

}  // namespace vorda
