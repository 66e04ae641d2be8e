/*
 * Hands an editor chat over to a new remote-control session. handoff checks the working directory,
 * picks a VS Code transcript and builds a primer from its recent turns. It also finds the claude
 * binary and, when asked, refuses on unreadable state. Every refusal comes before launch, so none
 * leaves a session running. launch starts the session, waits, types the primer, waits again and
 * reads the URL from the pane. The session is recorded last, and the save's result goes in saved
 * rather than failing the handoff.
 */
#include "sessions/handoff.h"

#include <thread>

#include "text_util.h"
#include "tmux/launch.h"
#include "tmux/naming.h"
#include "tmux/tmux.h"
#include "tmux/tmux_args.h"
#include "transcripts/primer.h"

namespace vorda {

namespace {

// A refusal carries only its outcome and an optional reason; the other fields keep their defaults.
Handoff refused(Handoff::Outcome outcome, std::string why = {}) {
  Handoff result;
  result.outcome = outcome;
  result.refusal = std::move(why);
  return result;
}

// Starts the assistant, types the primer and reads the URL from the pane.
Result<Session> launch(const HandoffOptions& options, const TmuxName& names,
                       const std::string& claude_path,
                       const std::string& primer) {
  if (auto started = spawn_rc_session(
          names.name, claude_path,
          options.cwd.value_or(std::string(kDefaultCwd)), options.label);
      !started) {
    return started.error();
  }
  std::this_thread::sleep_for(options.ready_wait);
  // The primer quotes transcripts, which may hold control characters that
  // send-keys refuses; they are not the point of the primer.
  if (auto typed = tmux_send_keys(names.name, replace_untypeable(primer));
      !typed) {
    return typed.error();
  }
  std::this_thread::sleep_for(options.url_wait);
  auto captured = tmux_capture_pane(names.name, kHandoffCaptureLines);
  // A failed capture is not an error: the session is still returned, read from an empty pane.
  std::string pane = captured ? *captured : std::string();

  Session session =
      new_session_record(names.name, options.label, names.slug, false, "rc");
  session.rc_url = extract_rc_url(pane);
  session.last_pane_size = pane.size();
  session.cwd = options.cwd.value_or(std::string(kDefaultCwd));
  return session;
}

}  // namespace

const VscodeTranscript* choose_handoff_transcript(
    const std::vector<VscodeTranscript>& listed,
    const std::optional<std::string>& jsonl) {
  // With no jsonl the first listed transcript is taken. With one, each path is compared after
  // lossy UTF-8 conversion, the form transcript_path reports.
  if (!jsonl) return listed.empty() ? nullptr : &listed.front();
  for (const VscodeTranscript& t : listed) {
    if (utf8_lossy(t.path) == *jsonl) return &t;
  }
  return nullptr;
}

Result<Handoff> handoff(const HandoffOptions& options) {
  if (options.cwd) {
    if (Status usable = check_session_cwd(*options.cwd); !usable) {
      return refused(Handoff::Outcome::kBadCwd, usable.error().message);
    }
  }
  auto listed = list_vscode_transcripts();
  if (!listed) return listed.error();
  const VscodeTranscript* chosen =
      choose_handoff_transcript(*listed, options.jsonl);
  if (chosen == nullptr) {
    // A missing named transcript and an empty list are kept apart here, though the route answers
    // both with 404.
    return refused(options.jsonl ? Handoff::Outcome::kTranscriptNotFound
                                 : Handoff::Outcome::kNoTranscripts);
  }
  auto recent = recent_turns(chosen->path, options.turns);
  if (!recent) return recent.error();
  std::string primer = build_primer(options.label, *chosen, *recent);

  std::optional<std::string> claude = find_claude_binary();
  if (!claude) return refused(Handoff::Outcome::kNoClaude);
  TmuxName names = make_tmux_name(repo_name(), options.label);
  if (options.refuse_unreadable_state) {
    if (auto loaded = load_state(); !loaded) return loaded.error();
  }

  auto session = launch(options, names, *claude, primer);
  if (!session) return session.error();

  Handoff result;
  result.outcome = Handoff::Outcome::kHandedOff;
  result.session = std::move(*session);
  result.transcript_path = utf8_lossy(chosen->path);
  result.primer_length = primer.size();
  result.saved = record_session(result.session);
  return result;
}

}  // namespace vorda
