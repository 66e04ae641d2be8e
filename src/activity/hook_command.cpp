#include "activity/hook_command.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "activity/activity_store.h"
#include "activity/hook_activity.h"
#include "activity/hook_event.h"
#include "activity/hook_log.h"
#include "state.h"
#include "text_util.h"
#include "tmux/launch.h"

namespace vorda {
namespace {

// Writes a line to the hook log. Without a state directory (HOME unset)
// the line is dropped: the assistant shows a hook's standard error to the
// user, and the hook must stay silent whatever happens.
void log_line(const Timestamp& now, const std::string& message) {
  auto dir = state_dir();
  if (!dir) return;
  append_hook_log(*dir, now, message);
}

struct Target {
  std::optional<std::string> tmux_name;
  std::optional<std::string> problem;  // a name given that cannot be one
};

Target find_target(const HookEvent& event) {
  if (const char* named = std::getenv(std::string(kTmuxNameEnv).c_str())) {
    if (is_activity_name(named)) return {std::string(named), std::nullopt};
    return {std::nullopt, fmt::format("ignored: {} is not a session name: {}",
                                      kTmuxNameEnv, debug_quoted(named))};
  }
  if (event.session_id.empty()) return {};
  // An assistant started some other way (an editor chat bound later, an
  // older launcher) is known by its transcript. The state file is read
  // without the lock: a reader always sees a whole file.
  auto state = load_state();
  if (!state) return {};
  for (const Session& s : state->sessions) {
    if (s.transcript_uuid == event.session_id &&
        is_activity_name(s.tmux_name)) {
      return {s.tmux_name, std::nullopt};
    }
  }
  return {};
}

// Which launch of the session the event came from: tmux gives every pane
// of a server an id of its own, and every process in the pane (a nested
// assistant too) inherits it.
std::string launch_of_environment() {
  const char* server = std::getenv("TMUX");
  const char* pane = std::getenv("TMUX_PANE");
  if (server == nullptr || pane == nullptr || *pane == '\0') return {};
  return fmt::format("{} {}", server, pane);
}

// The conversation the state file binds the session to, if any. Read only
// when an event names a conversation other than the record's own, so the
// events of a busy turn never read the state file.
std::optional<std::string> bound_conversation(const std::string& tmux_name) {
  auto state = load_state();
  if (!state) return std::nullopt;
  for (const Session& s : state->sessions) {
    if (s.tmux_name == tmux_name) return s.transcript_uuid;
  }
  return std::nullopt;
}

}  // namespace

HookOutcome run_hook(const HookSetup& setup) {
  auto payload =
      read_bounded_input(setup.input_fd, setup.max_input, setup.input_timeout);
  if (!payload) {
    log_line(setup.clock(),
             fmt::format("ignored: {}", payload.error().message));
    return HookOutcome::kBadInput;
  }
  auto event = parse_hook_event(*payload);
  if (!event) {
    log_line(setup.clock(),
             fmt::format("ignored: {} ({} bytes)", event.error().message,
                         payload->size()));
    return HookOutcome::kBadInput;
  }
  Target target = find_target(*event);
  if (target.problem) {
    log_line(setup.clock(), *target.problem);
    return HookOutcome::kBadInput;
  }
  if (!target.tmux_name) return HookOutcome::kNotOurs;

  auto dir = activity_dir();
  if (!dir) {
    log_line(setup.clock(),
             fmt::format("cannot record activity: {}", dir.error().message));
    return HookOutcome::kFailed;
  }
  const Timestamp now = setup.clock();
  auto current = read_hook_activity(*dir, *target.tmux_name);
  HookContext context;
  context.launch = launch_of_environment();
  if (hook_event_needs_binding(current, *event)) {
    context.bound = bound_conversation(*target.tmux_name);
  }
  auto next = apply_hook_event(current, *event, now, context);
  if (!next) return HookOutcome::kUnchanged;
  if (auto written = write_hook_activity(*dir, *target.tmux_name, *next);
      !written) {
    log_line(now, fmt::format("cannot record activity of {}: {}",
                              *target.tmux_name, written.error().message));
    return HookOutcome::kFailed;
  }
  return HookOutcome::kRecorded;
}

}  // namespace vorda
