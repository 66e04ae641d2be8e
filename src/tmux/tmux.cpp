/*
 * Drives the tmux client as one child process per call through run_process, with no input, both
 * output streams captured and a deadline read from the environment on each run. Each public call
 * first checks the session name, then builds an exact-match target. It turns a failure to run or a
 * timeout into a wrapped error, and a non-zero exit into tmux_failure's error carrying tmux's own
 * text. tmux_session_names also bumps a process-wide atomic counter and parses list-sessions
 * output into names. tmux_send_keys types chunked text and then hands over to tmux_press_enter.
 */
#include "tmux/tmux.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "process.h"
#include "text_util.h"
#include "tmux/pane_keys.h"
#include "tmux/tmux_args.h"

namespace vorda {
namespace {

// Counts tmux_session_names runs for tmux_list_sessions_call_count; relaxed order is enough since
// only the count itself is read, never data published alongside it.
std::atomic<std::uint64_t> g_list_sessions_calls{0};

// Every call captures tmux's standard error: "no server running" and "can't
// find session" are normal answers to a probe, not something to show the
// user, and a real failure is reported in this program's words with tmux's
// text as its cause.
Result<ProcessOutcome> run_tmux(std::vector<std::string> args) {
  ProcessSpec job;
  job.argv = {"tmux"};
  job.argv.insert(job.argv.end(), args.begin(), args.end());
  job.stdin_mode = StreamMode::kNull;
  job.stdout_mode = StreamMode::kCapture;
  job.stderr_mode = StreamMode::kCapture;
  // The limit is read once, so the deadline given to run_process and the number in the timeout
  // message agree even if the variable changes meanwhile.
  const std::chrono::seconds limit = tmux_time_limit();
  job.timeout = limit;
  auto outcome = run_process(job);
  // Only a timeout is rewritten, into tmux_timed_out's message (with a 1 s limit: "tmux did not
  // answer in 1 s"). Other failures, and runs that exited non-zero, pass through unchanged for the
  // caller to judge.
  if (!outcome.ok() && outcome.error().kind == ErrorKind::timed_out) {
    return tmux_timed_out(limit);
  }
  return outcome;
}

// The error for a tmux call that ran and failed: `what` in our words, tmux's
// own complaint (or its exit status) as the cause.
Error tmux_failure(const std::string& what, const ProcessOutcome& outcome) {
  // Empty stderr with exit code 1 gives "tmux exited with status 1"; with no exit code, the signal
  // number is used instead.
  std::string said{trim(utf8_lossy(outcome.err))};
  if (said.empty()) {
    said = outcome.exit_code
               ? fmt::format("tmux exited with status {}", *outcome.exit_code)
               : fmt::format("tmux was ended by signal {}", outcome.signal);
  }
  return Error::wrap(what, Error(said));
}

}  // namespace

std::chrono::seconds tmux_time_limit() {
  const char* value = std::getenv("VORDA_RC_TMUX_TIMEOUT_SECS");
  if (value == nullptr) return kDefaultTmuxTimeLimit;
  std::string_view text = value;
  long long secs = 0;
  // from_chars takes no leading space or plus sign, and the end check refuses trailing text. So
  // "10" gives 10 s, while " 10", "10s", "0" and "90000" all fall back to the default.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
  // Capped at a day so that the deadline arithmetic cannot overflow.
  if (ec != std::errc() || end != text.data() + text.size() || secs < 1 ||
      secs > 86400) {
    return kDefaultTmuxTimeLimit;
  }
  return std::chrono::seconds(secs);
}

Error tmux_timed_out(std::chrono::seconds limit) {
  return Error(ErrorKind::timed_out,
               fmt::format("tmux did not answer in {} s", limit.count()));
}

bool tmux_has_session(const std::string& name) {
  // An invalid name answers false without running tmux; any failure of tmux, a timeout included,
  // also answers false.
  if (!check_session_name(name)) return false;
  auto outcome = run_tmux({"has-session", "-t", session_target(name)});
  return outcome.ok() && outcome->success();
}

Status tmux_new_session(const std::string& name, const std::string& cwd,
                        const std::string& shell_command) {
  if (Status valid = check_session_name(name); !valid) {
    return Error::wrap(fmt::format("tmux new-session -s {}", name),
                       valid.error());
  }
  // -s and -c are expanded as formats: "#(…)" in a directory would run.
  auto outcome = run_tmux({"new-session", "-d", "-s", format_literal(name),
                           "-c", format_literal(cwd), "-x", "240", "-y", "50",
                           shell_command});
  if (!outcome.ok()) {
    return Error::wrap(fmt::format("tmux new-session -s {}", name),
                       outcome.error());
  }
  if (!outcome->success()) {
    return tmux_failure(fmt::format("tmux new-session failed for {}", name),
                        *outcome);
  }
  return {};
}

std::uint64_t tmux_list_sessions_call_count() {
  return g_list_sessions_calls.load(std::memory_order_relaxed);
}

std::vector<std::string> tmux_list_sessions() {
  auto names = tmux_session_names();
  if (!names.ok()) return {};
  return std::move(names).value();
}

Result<std::vector<std::string>> tmux_session_names() {
  // Counted before tmux runs, so runs that fail or time out are counted too.
  g_list_sessions_calls.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::string> names;
  auto outcome = run_tmux({"list-sessions"});
  if (!outcome.ok()) {
    // Only a timeout is an error. tmux missing or no server running becomes an empty list, and so
    // does a reply that is not valid UTF-8.
    if (outcome.error().kind == ErrorKind::timed_out) return outcome.error();
    return names;
  }
  if (!is_valid_utf8(outcome->out)) return names;
  std::string_view rest = outcome->out;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view()
                                         : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A name ends at the first ':', which check_session_name keeps out of names. "b c: 1 windows"
    // gives "b c", a line with no colon is kept whole, and blank lines add nothing.
    std::string_view name = trim(line.substr(0, line.find(':')));
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

void tmux_kill_session(const std::string& name) {
  if (!check_session_name(name)) return;
  // Best effort: a session that is already gone is the wanted result.
  (void)run_tmux({"kill-session", "-t", session_target(name)});
}

Result<std::string> tmux_capture_pane(const std::string& name,
                                      std::uint64_t lines) {
  if (Status valid = check_session_name(name); !valid) {
    return Error::wrap(fmt::format("tmux capture-pane -t {}", name),
                       valid.error());
  }
  // For lines = 100 this passes "-S -100", starting the capture 100 lines up in the scroll-back.
  auto outcome = run_tmux({"capture-pane", "-t", pane_target(name), "-p",
                           "-S", fmt::format("-{}", lines)});
  if (!outcome.ok()) {
    return Error::wrap(fmt::format("tmux capture-pane -t {}", name),
                       outcome.error());
  }
  // A non-zero exit leaves whatever tmux printed, normally nothing.
  return utf8_lossy(outcome->out);
}

Status tmux_press_enter(const std::string& name) {
  if (Status valid = check_session_name(name); !valid) {
    return Error::wrap(fmt::format("tmux send-keys Enter -t {}", name),
                       valid.error());
  }
  auto enter = run_tmux({"send-keys", "-t", pane_target(name), "Enter"});
  if (!enter.ok()) {
    return Error::wrap(fmt::format("tmux send-keys Enter -t {}", name),
                       enter.error());
  }
  if (!enter->success()) {
    return tmux_failure(fmt::format("tmux send-keys failed for {}", name),
                        *enter);
  }
  return {};
}

Status tmux_send_keys(const std::string& name, const std::string& text) {
  const std::string what = fmt::format("tmux send-keys -l -t {}", name);
  if (Status valid = check_session_name(name); !valid) {
    return Error::wrap(what, valid.error());
  }
  // Refused whole, before any of it is typed: nothing arrives cut short.
  if (Status typeable = check_typeable(text); !typeable) {
    return Error::wrap(what, typeable.error());
  }
  const std::string target = pane_target(name);
  // Each chunk is a separate send-keys run; a failure stops at that chunk, after the earlier ones
  // were typed.
  for (const std::string& chunk : literal_key_chunks(text)) {
    // "--" keeps a text such as "-t=B" or "-N3" from being read as options.
    auto typed = run_tmux({"send-keys", "-t", target, "-l", "--", chunk});
    if (!typed.ok()) return Error::wrap(what, typed.error());
    if (!typed->success()) {
      return tmux_failure(fmt::format("tmux send-keys failed for {}", name),
                          *typed);
    }
  }
  // Gives the application time to take the typed text before Enter arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  // Enter goes as a separate call, which checks the name again.
  return tmux_press_enter(name);
}

Result<std::string> tmux_capture_screen(const std::string& name,
                                       bool styled) {
  const std::string what = fmt::format("tmux capture-pane -t {}", name);
  if (Status valid = check_session_name(name); !valid) {
    return Error::wrap(what, valid.error());
  }
  std::vector<std::string> args = {"capture-pane", "-t", pane_target(name),
                                   "-p"};
  if (styled) args.emplace_back("-e");
  auto outcome = run_tmux(std::move(args));
  if (!outcome.ok()) return Error::wrap(what, outcome.error());
  // Unlike tmux_capture_pane, a non-zero exit here is an error.
  if (!outcome->success()) {
    return tmux_failure(fmt::format("tmux capture-pane failed for {}", name),
                        *outcome);
  }
  return utf8_lossy(outcome->out);
}

Status tmux_press_keys(const std::string& name,
                       const std::vector<std::string>& keys) {
  const std::string what = fmt::format("tmux send-keys -t {}", name);
  if (Status valid = check_session_name(name); !valid) {
    return Error::wrap(what, valid.error());
  }
  std::vector<PaneKey> pressed;
  pressed.reserve(keys.size());
  for (const std::string& key : keys) {
    auto checked = check_pane_key(key);
    if (!checked) return Error::wrap(what, checked.error());
    pressed.push_back(*checked);
  }
  const std::string target = pane_target(name);
  // A failed send stops the rest; keys pressed before it stay pressed.
  for (const PaneKey& key : pressed) {
    std::vector<std::string> args = {"send-keys", "-t", target};
    if (key.literal) {
      args.insert(args.end(), {"-l", "--"});
    }
    args.push_back(key.name);
    auto sent = run_tmux(std::move(args));
    if (!sent.ok()) return Error::wrap(what, sent.error());
    if (!sent->success()) {
      return tmux_failure(fmt::format("tmux send-keys failed for {}", name),
                          *sent);
    }
  }
  return {};
}

}  // namespace vorda
