// `vorda-rc handoff`: carries an editor chat into a new remote-control
// session that the phone can attach to.
#include "sessions/handoff.h"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "console.h"
#include "state.h"

namespace vorda {

// Copies the command-line arguments into HandoffOptions, runs handoff, turns each refusal into a
// printed message and an Error, and otherwise prints the new session as one JSON line or as
// human-readable text.
Status cmd_handoff(const HandoffArgs& args) {
  HandoffOptions options;
  options.label = args.label;
  options.jsonl = args.jsonl;
  options.turns = args.turns;
  // The cwd is passed on only when it was given, so otherwise handoff sees options.cwd at its
  // default.
  if (args.cwd_given) options.cwd = args.cwd;
  auto handed = handoff(options);
  if (!handed) return handed.error();
  // Every outcome except kHandedOff returns here, so only a handed-off session reaches the save
  // check and the output below.
  switch (handed->outcome) {
    case Handoff::Outcome::kHandedOff:
      break;
    case Handoff::Outcome::kBadCwd:
      print_error(handed->refusal);
      return Error("bad cwd");
    case Handoff::Outcome::kNoTranscripts:
      print_error("No VSCode Claude Code transcripts found.");
      print_hint(
          "Run /vorda-rc handoff from inside a VSCode Claude Code chat so it "
          "has something to pick up.");
      return Error("no transcripts");
    case Handoff::Outcome::kTranscriptNotFound:
      // This reads *args.jsonl, so the outcome is expected only when a transcript path was passed.
      return Error(fmt::format("transcript not found: {}", *args.jsonl));
    case Handoff::Outcome::kNoClaude:
      print_error("Claude CLI not found.");
      return Error("no claude binary");
  }
  // The session exists, but if recording it failed, that error is returned instead of printing the
  // session.
  if (!handed->saved) return handed->saved.error();
  const Session& session = handed->session;
  const std::string& transcript_path = handed->transcript_path;

  // Keys are written in sorted order, and rc_url is null until it is captured; no ok line or hint
  // is printed in this mode.
  if (args.json) {
    nlohmann::json out = {
        {"label", session.label},
        {"rc_url", session.rc_url ? nlohmann::json(*session.rc_url)
                                  : nlohmann::json(nullptr)},
        {"tmux_name", session.tmux_name},
        {"transcript", transcript_path},
    };
    // Flushed so that a process reading a pipe gets the line at once.
    std::fputs((out.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
    return {};
  }
  print_ok(fmt::format(
      "handoff complete: {} (label: \"{}\")\n  transcript: {}\n  RC URL: {}",
      session.tmux_name, session.label, transcript_path,
      session.rc_url.value_or("(not yet captured)")));
  if (!session.rc_url) {
    print_hint(fmt::format(
        "RC URL not yet visible. Try: vorda-rc attach {} (after a few seconds)",
        session.tmux_name));
  }
  return {};
}

}  // namespace vorda
