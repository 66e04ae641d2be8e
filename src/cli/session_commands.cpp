// The terminal commands that create, rename, end and attach sessions.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/terminal_qr.h"
#include "console.h"
#include "sessions/kill.h"
#include "sessions/new_rc_session.h"
#include "sessions/resume.h"
#include "sessions/session_settings.h"
#include "state.h"
#include "text_util.h"
#include "tmux/launch.h"

namespace vorda {
namespace {


std::string no_match_message(const std::string& target) {
  return fmt::format("no session matches '{}'", target);
}

// Waits `wait_secs` seconds, showing a one-line countdown on standard error
// when it is a terminal so a five-second pause does not look like a hang. The
// line is erased before returning.
void wait_with_countdown(std::uint64_t wait_secs) {
  using namespace std::chrono;
  // Capped so that "now + wait" cannot overflow the clock (about 31 years).
  constexpr std::uint64_t kMaxWaitSecs = 1'000'000'000;
  const auto total = seconds(std::min(wait_secs, kMaxWaitSecs));
  // When standard error is not a terminal, this simply sleeps, so logs and pipes get no carriage
  // returns.
  if (isatty(STDERR_FILENO) != 1) {
    std::this_thread::sleep_for(total);
    return;
  }
  static constexpr const char* kFrames[] = {"|", "/", "-", "\\"};
  const auto start = steady_clock::now();
  const auto end = start + total;
  // Each pass shows the next spinner frame and sleeps up to 100 ms. The last sleep is shortened to
  // the time left, so the wait ends on time.
  for (unsigned frame = 0;; ++frame) {
    auto now = steady_clock::now();
    if (now >= end) break;
    // Rounds up, so 4.3 s left shows "5s" and the last value shown is "1s", never "0s".
    auto left = ceil<seconds>(end - now).count();
    std::string line = fmt::format("\r{} waiting for the RC URL… {}s \x1b[K",
                                   kFrames[frame % 4], left);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::this_thread::sleep_for(
        std::min<steady_clock::duration>(milliseconds(100), end - now));
  }
  // Returns the cursor to the start of the line and clears the whole line.
  std::fputs("\r\x1b[2K", stderr);
  std::fflush(stderr);
}

// Reads one line from standard input; nullopt at end of input.
Result<std::optional<std::string>> read_answer_line() {
  // getline allocates the buffer; it is freed on every path, including failure.
  char* buffer = nullptr;
  std::size_t capacity = 0;
  // errno is cleared first so that read_errno reflects only this getline call.
  errno = 0;
  ssize_t got = ::getline(&buffer, &capacity, stdin);
  int read_errno = errno;
  std::optional<std::string> line;
  if (got >= 0) line = std::string(buffer, static_cast<std::size_t>(got));
  std::free(buffer);
  // End of input without a stream error yields nullopt; a read error yields os_error. A line that
  // is read keeps its newline.
  if (got < 0 && std::ferror(stdin)) return os_error(read_errno);
  return line;
}


}  // namespace

// refuse_existing_name makes an existing tmux name come back as kNameTaken. wait_for_url is set
// only for a positive --wait; it captures args by reference, which stays valid because
// new_rc_session runs within this call.
Status cmd_new(const NewArgs& args) {
  NewRcSessionRequest wanted;
  wanted.label = args.label;
  wanted.cwd = args.cwd;
  wanted.cwd_given = args.cwd_given;
  wanted.keepalive = args.keepalive;
  wanted.refuse_existing_name = true;
  if (args.wait_secs > 0) {
    wanted.wait_for_url = [&] { wait_with_countdown(args.wait_secs); };
  }
  auto made = new_rc_session(wanted);
  if (!made) return made.error();
  // Every outcome except kCreated prints its reason and returns an Error.
  switch (made->outcome) {
    case NewRcSessionOutcome::kBadCwd:
      print_error(made->problem);
      return Error("bad cwd");
    case NewRcSessionOutcome::kNoAssistant:
      print_error("Claude CLI not found.");
      print_hint(fmt::format("Install with: curl -fsSL {} | bash",
                             kClaudeInstallScriptUrl));
      return Error("no claude binary");
    case NewRcSessionOutcome::kNameTaken:
      print_error(fmt::format("tmux session {} already exists",
                              made->session.tmux_name));
      return Error("dup session");
    case NewRcSessionOutcome::kCreated:
      break;
  }
  const Session& session = made->session;

  // ordered_json keeps the key order chosen by session_to_ordered_json.
  if (args.json) {
    // Replacing invalid UTF-8 keeps a byte-exact label from throwing here.
    std::string line =
        session_to_ordered_json(session).dump(
            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
        "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
  }
  print_ok(fmt::format(
      "spawned {} (label: \"{}\"){}", session.tmux_name, session.label,
      session.rc_url ? fmt::format(" — RC URL: {}", *session.rc_url) : ""));
  if (!session.rc_url) {
    print_hint(fmt::format(
        "RC URL not yet visible. Capture again with: tmux capture-pane -t {} "
        "-p -S -200",
        session.tmux_name));
  }
  return {};
}

Status cmd_label(const LabelArgs& args) {
  // Outer failure is an error; an empty optional inside means no session matched; otherwise it
  // holds the new slug.
  auto slug =
      relabel_session(args.target, args.label, TargetMatch::kTmuxNameFirst);
  if (!slug) return slug.error();
  if (!*slug) {
    print_error(no_match_message(args.target));
    return Error("not found");
  }
  print_ok(fmt::format("renamed label of '{}' → \"{}\" (slug: {})",
                       args.target, args.label, **slug));
  return {};
}

// An empty target is refused before kill_session is called.
Status cmd_kill(const std::string& target) {
  if (target.empty()) {
    print_error("target cannot be empty");
    return Error("empty target");
  }
  // A tmux session that is not in state is still killed when the target is its exact name; this is
  // reported as kKilledUnrecorded.
  auto killed = kill_session(target, UnrecordedSessions::kKillByExactName);
  if (!killed) return killed.error();
  switch (killed->outcome) {
    case KillOutcome::kKilledRecorded:
      print_ok(fmt::format("killed {} session(s): {}", killed->killed.size(),
                           fmt::join(killed->killed, ", ")));
      return {};
    case KillOutcome::kKilledUnrecorded:
      print_ok(
          fmt::format("killed tmux session {} (was not in state)", target));
      return {};
    case KillOutcome::kBadName:
      print_error(killed->problem);
      return Error("not found");
    // kNotFound falls out of the switch to the shared no-match message.
    case KillOutcome::kNotFound:
      break;
  }
  print_error(no_match_message(target));
  return Error("not found");
}

Status cmd_resume(const std::string& target) {
  auto resumed = resume_session(target);
  if (!resumed) return resumed.error();
  switch (resumed->outcome) {
    case Resumed::Outcome::kResumed: {
      const Session& s = resumed->session;
      // A missing transcript uuid prints as empty, and a missing cwd shows kDefaultCwd.
      print_ok(fmt::format("resumed {} (transcript {}) in {}", s.tmux_name,
                           s.transcript_uuid.value_or(""),
                           s.cwd.value_or(std::string(kDefaultCwd))));
      return {};
    }
    case Resumed::Outcome::kCannotResume:
      print_error(fmt::format("cannot resume: {}", resumed->refusal));
      return Error("cannot resume");
    case Resumed::Outcome::kNotRecorded:
      break;
  }
  print_error(no_match_message(target));
  return Error("not found");
}

// Works in two phases. It lists stale sessions from one loaded snapshot and asks for confirmation.
// Then kill_stale_sessions re-checks and kills only the names listed.
Status cmd_kill_stale(const KillStaleArgs& args) {
  auto loaded = load_state();
  if (!loaded) return loaded.error();
  const State& state = *loaded;
  const Timestamp now = Timestamp::now();

  std::vector<std::string> stale;
  for (const auto& s : state.sessions) {
    if (is_stale(s, now, args.idle_hours, args.include_keepalive)) {
      stale.push_back(s.tmux_name);
    }
  }
  if (stale.empty()) {
    print_ok(fmt::format("no sessions older than {}h", args.idle_hours));
    return {};
  }

  std::string listing =
      fmt::format("Sessions to kill ({} total):\n", stale.size());
  // Lists the names in snapshot order, each by its first session record with that name.
  for (const auto& name : stale) {
    for (const auto& s : state.sessions) {
      if (s.tmux_name != name) continue;
      listing += fmt::format("  {}  ({}m idle, label: \"{}\")\n", s.tmux_name,
                             idle_minutes(s, now), s.label);
      break;
    }
  }
  std::fwrite(listing.data(), 1, listing.size(), stdout);

  // --yes skips the prompt. Otherwise only a trimmed reply of exactly "y" or "Y" proceeds; an
  // empty line, end of input or "yes" aborts with success.
  if (!args.yes) {
    std::fputs("\nProceed? [y/N] ", stdout);
    // Flushed before reading so the prompt is visible while input is awaited.
    if (std::fflush(stdout) != 0) return os_error(errno);
    auto answer = read_answer_line();
    if (!answer) return answer.error();
    std::string_view reply =
        answer->has_value() ? trim(**answer) : std::string_view();
    if (reply != "y" && reply != "Y") {
      print_hint("aborted");
      return {};
    }
  }

  // Only the sessions shown, and only if they are still recorded and stale:
  // others may have changed the file while the question waited.
  KillStaleRequest wanted;
  wanted.idle_hours = args.idle_hours;
  wanted.include_keepalive = args.include_keepalive;
  wanted.only.emplace(stale.begin(), stale.end());
  auto killed = kill_stale_sessions(wanted);
  if (!killed) return killed.error();
  // The count comes from what was actually killed, so it can be lower than the listed total.
  print_ok(fmt::format("killed {} stale session(s)", killed->size()));
  print_hint(
      "Phone-side: dead RC URLs in the Claude app will fail to attach. "
      "Swipe-delete them manually if they clutter your list.");
  return {};
}

Status cmd_attach(const AttachArgs& args) {
  // With --refresh the URL is looked up again every time; otherwise only when none is stored.
  auto looked = refresh_rc_url(
      args.target, args.refresh ? UrlRefresh::kAlways : UrlRefresh::kIfMissing);
  if (!looked) return looked.error();
  if (!looked->found) {
    print_error(no_match_message(args.target));
    return Error("not found");
  }
  const std::optional<std::string>& url = looked->rc_url;
  // A session that matched but has no captured URL is an error, with a hint to search the pane.
  if (!url) {
    print_error("no RC URL captured yet for this session");
    print_hint(fmt::format(
        "Try: tmux capture-pane -t {} -p -S -400 | grep -E 'https?://'",
        args.target));
    return Error("no rc url");
  }
  print_ok(fmt::format("RC URL for {}:\n  {}", args.target, *url));
  if (args.qr) {
    // The QR code is drawn after the URL text, coloured only when standard output allows colour.
    auto drawn = render_terminal_qr(*url, colour_enabled(stdout));
    if (!drawn) return drawn.error();
    std::fwrite(drawn->data(), 1, drawn->size(), stdout);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace vorda
