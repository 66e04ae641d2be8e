// Taking up an interactive session's conversation again after its
// assistant ended: `claude --resume <transcript uuid>` in the directory it
// was started in, under the same tmux name, keeping its transcript.
#pragma once

#include <string>

#include "error.h"
#include "state.h"

namespace vorda {

struct Resumed {
  enum class Outcome {
    kResumed,       // started again; `session` is the updated record
    kNotRecorded,   // no session has that tmux name or label slug
    kCannotResume,  // `refusal` says why (no transcript, still running, …)
  };
  Outcome outcome = Outcome::kNotRecorded;
  Session session;
  std::string refusal;
};

// `target` is a tmux name or a label slug. Refused: a remote-control
// session, one without a transcript ("… has no transcript to resume"), one
// whose tmux session still runs. Errors: the state file cannot be read or
// written, no assistant binary, tmux cannot start the session.
Result<Resumed> resume_session(const std::string& target);

}  // namespace vorda
