// Starting a chat thread with its seed message, and handing an editor chat
// over to a new remote-control session.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "handoff_session.h"
#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "chat/thread_seed.h"
#include "transcripts/transcript_binding.h"
#include "sessions/defaults.h"
#include "state.h"
#include "text_util.h"
#include "tmux/launch.h"
#include "tmux/naming.h"
#include "tmux/tmux.h"
#include "tmux/tmux_args.h"
#include "transcripts/primer.h"
#include "transcripts/threads.h"

namespace vorda {

namespace {


// A state file that exists but cannot be read would be replaced by the save
// at the end; refuse before anything is started instead.
std::optional<HttpResponse> refuse_unreadable_state() {
  auto loaded = load_state();
  if (!loaded) return json_error(500, loaded.error().message);
  return std::nullopt;
}

// A working directory given in the body must exist; the default may not on
// every machine, and tmux then picks its own.
std::optional<HttpResponse> refuse_bad_cwd(
    const std::optional<std::string>& cwd) {
  if (!cwd) return std::nullopt;
  if (Status usable = check_session_cwd(*cwd); !usable) {
    return json_error(400, usable.error().message);
  }
  return std::nullopt;
}

Status append_session(const Session& session) {
  return update_state([&](State& state) {
    state.sessions.push_back(session);
    return true;
  });
}

}  // namespace

HttpResponse handle_new_thread(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "NewBody");
  std::string label = fields.required_string("label");
  bool keepalive = fields.optional_bool("keepalive", false);
  std::optional<std::string> cwd = fields.optional_string("cwd");
  if (!fields.ok()) return json_error(400, fields.error());
  if (auto refused = refuse_bad_cwd(cwd)) return *refused;
  // The label is typed into the pane inside the seed message.
  if (Status typeable = check_typeable(label); !typeable) {
    return json_error(400, "label: " + typeable.error().message);
  }
  const std::string seed = thread_seed_message(label);

  std::optional<std::string> claude = find_claude_binary();
  if (!claude) return json_error(500, "claude binary not found");
  TmuxName names = make_tmux_name(repo_name(), label);
  if (auto refused = refuse_unreadable_state()) return *refused;

  TranscriptSnapshot snapshot = snapshot_transcripts();
  std::string command = interactive_launch_command(*claude, label);
  if (auto started = tmux_new_session(names.name, cwd.value_or(std::string(kDefaultCwd)),
                                      command);
      !started) {
    return json_error(500, started.error().message);
  }

  std::this_thread::sleep_for(kChatStartupWait);
  if (auto typed = tmux_send_keys(names.name, seed); !typed) {
    fmt::print(stderr, "[new_thread] seed send_keys failed: {}\n",
               typed.error().message);
  }
  std::this_thread::sleep_for(kSecondEnterDelay);
  // Submits the seed when the start-up screen ate the first Enter.
  (void)tmux_press_enter(names.name);

  std::optional<std::string> uuid = await_thread_transcript(snapshot, seed);

  Session session = new_session_record(names.name, label, names.slug,
                                       keepalive, "interactive");
  session.transcript_uuid = uuid;
  if (auto saved = append_session(session); !saved) {
    return json_error(500, saved.error().message);
  }
  return json_response(200, session_to_json(session));
}

HttpResponse handle_handoff(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "HandoffBody");
  std::string label = fields.required_string("label");
  std::optional<std::string> jsonl = fields.optional_string("jsonl");
  std::uint64_t turns = fields.optional_u64("turns", 20);
  std::optional<std::string> cwd = fields.optional_string("cwd");
  if (!fields.ok()) return json_error(400, fields.error());
  if (auto refused = refuse_bad_cwd(cwd)) return *refused;

  auto listed = list_vscode_transcripts();
  if (!listed) return json_error(500, listed.error().message);
  const VscodeTranscript* chosen = choose_handoff_transcript(*listed, jsonl);
  if (chosen == nullptr) return json_error(404, "no VSCode transcripts found");
  auto recent = recent_turns(chosen->path, turns);
  if (!recent) return json_error(500, recent.error().message);
  std::string primer = build_primer(label, *chosen, *recent);

  std::optional<std::string> claude = find_claude_binary();
  if (!claude) return json_error(500, "claude binary not found");
  TmuxName names = make_tmux_name(repo_name(), label);
  if (auto refused = refuse_unreadable_state()) return *refused;

  auto session = launch_handoff_session(names, *claude,
                                        cwd.value_or(std::string(kDefaultCwd)), label, primer);
  if (!session) return json_error(500, session.error().message);
  // The session runs and works without its record; a lost save only hides
  // it from the listing until the next handoff or new session is saved.
  (void)append_session(*session);
  return json_response(200, {{"session", session_to_json(*session)},
                             {"transcript", utf8_lossy(chosen->path)},
                             {"primer_length", primer.size()}});
}

}  // namespace vorda
