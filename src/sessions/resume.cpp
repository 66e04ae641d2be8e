/*
 * Restarts the assistant for a recorded interactive session under its old tmux name, resuming its
 * transcript in its recorded directory. The target is resolved in a snapshot of the state and
 * checked for mode, transcript and a live tmux session, and then the session is started. Only
 * after the start does a locked update_state cycle stamp last_activity and copy the record into
 * the result. The record can disappear between the snapshot and that cycle, so when no record is
 * found the function kills what it just started.
 */
#include "sessions/resume.h"

#include <fmt/format.h>

#include "sessions/defaults.h"
#include "tmux/launch.h"
#include "tmux/tmux.h"

namespace vorda {

namespace {

Resumed refused(Resumed::Outcome outcome, std::string why = {}) {
  Resumed result;
  result.outcome = outcome;
  result.refusal = std::move(why);
  return result;
}

}  // namespace

Result<Resumed> resume_session(const std::string& target) {
  auto loaded = load_state();
  if (!loaded) return loaded.error();
  // An empty target counts as not recorded instead of matching a record with an empty name or
  // slug.
  const Session* found = target.empty() ? nullptr : find_session(*loaded, target);
  if (found == nullptr) return refused(Resumed::Outcome::kNotRecorded);
  // Copied so that `name` and the other fields used after the start come from the record as it was
  // checked.
  const Session session = *found;
  const std::string& name = session.tmux_name;
  if (session.mode != "interactive") {
    return refused(Resumed::Outcome::kCannotResume,
                   fmt::format("{} is a remote-control session and cannot be "
                               "resumed",
                               name));
  }
  if (!session.transcript_uuid) {
    return refused(Resumed::Outcome::kCannotResume,
                   fmt::format("{} has no transcript to resume", name));
  }
  if (tmux_has_session(name)) {
    return refused(Resumed::Outcome::kCannotResume,
                   fmt::format("{} is still running", name));
  }
  std::optional<std::string> claude = find_claude_binary();
  if (!claude) return Error("claude binary not found");

  // Records older than the cwd field start in kDefaultCwd.
  const std::string cwd = session.cwd.value_or(std::string(kDefaultCwd));
  if (Status started = spawn_interactive_session(
          name, *claude, cwd, session.label, session.transcript_uuid);
      !started) {
    return started.error();
  }
  fmt::print(stderr, "[resume] tmux={} transcript={}\n", name,
             *session.transcript_uuid);

  Resumed result;
  result.outcome = Resumed::Outcome::kResumed;
  // result.session keeps its default empty tmux_name unless the record is still there; returning
  // false skips the save.
  Status saved = update_state([&](State& state) {
    for (Session& s : state.sessions) {
      if (s.tmux_name != name) continue;
      s.last_activity = Timestamp::now();
      result.session = s;
      return true;
    }
    return false;
  });
  if (!saved) return saved.error();
  if (result.session.tmux_name.empty()) {
    // Killed while it was starting: do not leave it running unrecorded.
    tmux_kill_session(name);
    return refused(Resumed::Outcome::kNotRecorded);
  }
  return result;
}

}  // namespace vorda
