#include "handoff_session.h"

#include <chrono>
#include <thread>

#include "text_util.h"
#include "tmux/launch.h"
#include "tmux/tmux.h"
#include "tmux/tmux_args.h"

namespace vorda {

namespace {
// The assistant needs this long before it takes input, and the URL line
// needs a moment to appear after the primer.
constexpr std::chrono::seconds kReadyWait{5};
constexpr std::chrono::seconds kUrlWait{2};
constexpr std::uint64_t kCaptureLines = 400;
}  // namespace

const VscodeTranscript* choose_handoff_transcript(
    const std::vector<VscodeTranscript>& listed,
    const std::optional<std::string>& jsonl) {
  if (!jsonl) return listed.empty() ? nullptr : &listed.front();
  for (const VscodeTranscript& t : listed) {
    if (utf8_lossy(t.path) == *jsonl) return &t;
  }
  return nullptr;
}

Result<Session> launch_handoff_session(const TmuxName& names,
                                       const std::string& claude_path,
                                       const std::string& cwd,
                                       const std::string& label,
                                       const std::string& primer) {
  if (auto started = spawn_rc_session(names.name, claude_path, cwd, label);
      !started) {
    return started.error();
  }
  std::this_thread::sleep_for(kReadyWait);
  // The primer quotes transcripts, which may hold control characters that
  // send-keys refuses; they are not the point of the primer.
  if (auto typed = tmux_send_keys(names.name, replace_untypeable(primer));
      !typed) {
    return typed.error();
  }
  std::this_thread::sleep_for(kUrlWait);
  auto captured = tmux_capture_pane(names.name, kCaptureLines);
  std::string pane = captured ? *captured : std::string();

  Session session =
      new_session_record(names.name, label, names.slug, false, "rc");
  session.rc_url = extract_rc_url(pane);
  session.last_pane_size = pane.size();
  return session;
}

}  // namespace vorda
