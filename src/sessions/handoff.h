// Handing an editor chat over to a new remote-control session: choosing the
// editor transcript, building the primer from its recent turns, starting
// the assistant in remote-control mode, typing the primer and recording the
// session. The command and the endpoint report the outcome each their own
// way.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "sessions/defaults.h"
#include "state.h"
#include "transcripts/threads.h"

namespace vorda {

struct HandoffOptions {
  std::string label;
  // The exact path of a listed editor transcript; the newest when absent.
  std::optional<std::string> jsonl;
  std::uint64_t turns = 20;
  // Checked when given; otherwise kDefaultCwd, which tmux may replace.
  std::optional<std::string> cwd;
  // Whether a state file that cannot be read is refused before anything is
  // started (the endpoint) or only fails the save at the end (the command).
  bool refuse_unreadable_state = false;
  // Before the primer is typed, and before the pane is read for the URL.
  std::chrono::milliseconds ready_wait = kHandoffReadyWait;
  std::chrono::milliseconds url_wait = kHandoffUrlWait;
};

struct Handoff {
  enum class Outcome {
    kHandedOff,           // the session runs; see `saved` for its record
    kBadCwd,              // `refusal` says why; nothing started
    kNoTranscripts,       // no editor transcript at all, and no `jsonl`
    kTranscriptNotFound,  // `jsonl` names no listed transcript
    kNoClaude,            // no `claude` executable
  };
  Outcome outcome = Outcome::kHandedOff;
  std::string refusal;
  Session session;
  std::string transcript_path;
  std::size_t primer_length = 0;
  // Whether the record was saved. The session runs either way.
  Status saved;
};

// The first listed transcript whose path equals `jsonl` byte for byte, or
// the first listed (the newest) without `jsonl`; nullptr when none.
const VscodeTranscript* choose_handoff_transcript(
    const std::vector<VscodeTranscript>& listed,
    const std::optional<std::string>& jsonl);

// Errors: the transcripts or their turns cannot be read, an unreadable
// state file (with refuse_unreadable_state), tmux refusing the session, or
// the primer not being typed; a session that started then stays running,
// unrecorded. The record is "rc" mode, not keepalive, with the URL found in
// the pane (kHandoffCaptureLines) when there is one.
Result<Handoff> handoff(const HandoffOptions& options);

}  // namespace vorda
