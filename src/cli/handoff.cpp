// `vorda-rc handoff`: carries an editor chat into a new remote-control
// session that the phone can attach to.
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "console.h"
#include "handoff_session.h"
#include "state.h"
#include "text_util.h"
#include "tmux/launch.h"
#include "tmux/naming.h"
#include "transcripts/primer.h"
#include "transcripts/threads.h"

namespace vorda {

Status cmd_handoff(const HandoffArgs& args) {
  if (args.cwd_given) {
    if (Status usable = check_session_cwd(args.cwd); !usable) {
      print_error(usable.error().message);
      return Error("bad cwd");
    }
  }
  auto listed = list_vscode_transcripts();
  if (!listed) return listed.error();
  if (!args.jsonl && listed->empty()) {
    print_error("No VSCode Claude Code transcripts found.");
    print_hint(
        "Run /vorda-rc handoff from inside a VSCode Claude Code chat so it has "
        "something to pick up.");
    return Error("no transcripts");
  }
  const VscodeTranscript* chosen = choose_handoff_transcript(*listed, args.jsonl);
  if (chosen == nullptr) {
    return Error(fmt::format("transcript not found: {}", *args.jsonl));
  }
  std::string transcript_path = utf8_lossy(chosen->path);

  auto recent = recent_turns(chosen->path, args.turns);
  if (!recent) return recent.error();
  std::string primer = build_primer(args.label, *chosen, *recent);

  std::optional<std::string> claude = find_claude_binary();
  if (!claude) {
    print_error("Claude CLI not found.");
    return Error("no claude binary");
  }
  TmuxName names = make_tmux_name(repo_name(), args.label);
  auto session =
      launch_handoff_session(names, *claude, args.cwd, args.label, primer);
  if (!session) return session.error();

  if (auto saved = update_state([&](State& state) {
        state.sessions.push_back(*session);
        return true;
      });
      !saved) {
    return saved.error();
  }

  if (args.json) {
    nlohmann::json out = {
        {"label", session->label},
        {"rc_url", session->rc_url ? nlohmann::json(*session->rc_url)
                                   : nlohmann::json(nullptr)},
        {"tmux_name", session->tmux_name},
        {"transcript", transcript_path},
    };
    std::fputs((out.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
    return {};
  }
  print_ok(fmt::format(
      "handoff complete: {} (label: \"{}\")\n  transcript: {}\n  RC URL: {}",
      session->tmux_name, session->label, transcript_path,
      session->rc_url.value_or("(not yet captured)")));
  if (!session->rc_url) {
    print_hint(fmt::format(
        "RC URL not yet visible. Try: vorda-rc attach {} (after a few seconds)",
        session->tmux_name));
  }
  return {};
}

}  // namespace vorda
