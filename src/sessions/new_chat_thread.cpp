#include "sessions/new_chat_thread.h"

#include <thread>

#include <fmt/format.h>

#include "chat/thread_seed.h"
#include "tmux/launch.h"
#include "tmux/naming.h"
#include "tmux/tmux.h"
#include "tmux/tmux_args.h"
#include "transcripts/threads.h"
#include "transcripts/transcript_binding.h"

namespace vorda {

namespace {

NewChatThread refused(std::string why) {
  NewChatThread result;
  result.outcome = NewChatThread::Outcome::kRefused;
  result.refusal = std::move(why);
  return result;
}

}  // namespace

Result<NewChatThread> new_chat_thread(const NewChatThreadOptions& options) {
  // A working directory given by the caller must exist; the default may not
  // on every machine, and tmux then picks its own.
  if (options.cwd) {
    if (Status usable = check_session_cwd(*options.cwd); !usable) {
      return refused(usable.error().message);
    }
  }
  // The label is typed into the pane inside the seed message.
  if (Status typeable = check_typeable(options.label); !typeable) {
    return refused("label: " + typeable.error().message);
  }
  const std::string seed = thread_seed_message(options.label);

  std::optional<std::string> claude = find_claude_binary();
  if (!claude) return Error("claude binary not found");
  TmuxName names = make_tmux_name(repo_name(), options.label);
  // A state file that exists but cannot be read would be replaced by the
  // save at the end; refuse before anything is started instead.
  if (auto loaded = load_state(); !loaded) return loaded.error();

  TranscriptSnapshot snapshot = snapshot_transcripts();
  std::string command = interactive_launch_command(*claude, names.name, options.label);
  if (auto started = tmux_new_session(
          names.name, options.cwd.value_or(std::string(kDefaultCwd)), command);
      !started) {
    return started.error();
  }

  std::this_thread::sleep_for(options.startup_wait);
  if (auto typed = tmux_send_keys(names.name, seed); !typed) {
    fmt::print(stderr, "[new_thread] seed send_keys failed: {}\n",
               typed.error().message);
  }
  std::this_thread::sleep_for(options.second_enter_delay);
  // Submits the seed when the start-up screen ate the first Enter.
  (void)tmux_press_enter(names.name);

  std::optional<std::string> uuid = await_thread_transcript(snapshot, seed);

  NewChatThread result;
  result.outcome = NewChatThread::Outcome::kStarted;
  result.session = new_session_record(names.name, options.label, names.slug,
                                      options.keepalive, "interactive");
  result.session.transcript_uuid = uuid;
  result.session.cwd = options.cwd.value_or(std::string(kDefaultCwd));
  if (Status saved = record_session(result.session); !saved) {
    return saved.error();
  }
  return result;
}

}  // namespace vorda
