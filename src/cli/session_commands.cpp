// The terminal commands that create, rename, end and attach sessions.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/terminal_qr.h"
#include "console.h"
#include "state.h"
#include "text_util.h"
#include "tmux/launch.h"
#include "tmux/naming.h"
#include "tmux/tmux.h"
#include "tmux/tmux_args.h"

namespace vorda {
namespace {


std::string no_match_message(const std::string& target) {
  return fmt::format("no session matches '{}'", target);
}

// The pane text, or empty when tmux could not be asked.
std::string capture_or_empty(const std::string& tmux_name,
                             std::uint64_t lines) {
  auto pane = tmux_capture_pane(tmux_name, lines);
  return pane.ok() ? *pane : std::string();
}

// Waits `wait_secs` seconds, showing a one-line countdown on standard error
// when it is a terminal so a five-second pause does not look like a hang. The
// line is erased before returning.
void wait_with_countdown(std::uint64_t wait_secs) {
  using namespace std::chrono;
  // Capped so that "now + wait" cannot overflow the clock (about 31 years).
  constexpr std::uint64_t kMaxWaitSecs = 1'000'000'000;
  const auto total = seconds(std::min(wait_secs, kMaxWaitSecs));
  if (isatty(STDERR_FILENO) != 1) {
    std::this_thread::sleep_for(total);
    return;
  }
  static constexpr const char* kFrames[] = {"|", "/", "-", "\\"};
  const auto start = steady_clock::now();
  const auto end = start + total;
  for (unsigned frame = 0;; ++frame) {
    auto now = steady_clock::now();
    if (now >= end) break;
    auto left = ceil<seconds>(end - now).count();
    std::string line = fmt::format("\r{} waiting for the RC URL… {}s \x1b[K",
                                   kFrames[frame % 4], left);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::this_thread::sleep_for(
        std::min<steady_clock::duration>(milliseconds(100), end - now));
  }
  std::fputs("\r\x1b[2K", stderr);
  std::fflush(stderr);
}

// Reads one line from standard input; nullopt at end of input.
Result<std::optional<std::string>> read_answer_line() {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  errno = 0;
  ssize_t got = ::getline(&buffer, &capacity, stdin);
  int read_errno = errno;
  std::optional<std::string> line;
  if (got >= 0) line = std::string(buffer, static_cast<std::size_t>(got));
  std::free(buffer);
  if (got < 0 && std::ferror(stdin)) return os_error(read_errno);
  return line;
}

bool is_stale(const Session& session, const Timestamp& now,
              std::uint64_t idle_hours, bool include_keepalive) {
  if (session.keepalive && !include_keepalive) return false;
  if (idle_hours > static_cast<std::uint64_t>(LLONG_MAX / 60)) return false;
  return idle_minutes(session, now) >= static_cast<long long>(idle_hours * 60);
}

}  // namespace

Status cmd_new(const NewArgs& args) {
  if (args.cwd_given) {
    if (Status usable = check_session_cwd(args.cwd); !usable) {
      print_error(usable.error().message);
      return Error("bad cwd");
    }
  }
  auto claude = find_claude_binary();
  if (!claude) {
    print_error("Claude CLI not found.");
    print_hint(fmt::format("Install with: curl -fsSL {} | bash",
                           kClaudeInstallScriptUrl));
    return Error("no claude binary");
  }
  TmuxName made = make_tmux_name(repo_name(), args.label);
  if (tmux_has_session(made.name)) {
    print_error(fmt::format("tmux session {} already exists", made.name));
    return Error("dup session");
  }
  if (Status spawned = spawn_rc_session(made.name, *claude, args.cwd,
                                        args.label);
      !spawned) {
    return spawned;
  }
  if (args.wait_secs > 0) wait_with_countdown(args.wait_secs);

  std::string pane = capture_or_empty(made.name, kNewSessionCaptureLines);
  Session session = new_session_record(made.name, args.label, made.slug,
                                       args.keepalive, "rc");
  session.rc_url = extract_rc_url(pane);
  session.last_pane_size = pane.size();

  if (Status saved = update_state([&](State& state) {
        state.sessions.push_back(session);
        return true;
      });
      !saved) {
    return saved;
  }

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
  const std::string slug = slugify_label(args.label);
  bool found = false;
  Status saved = update_state([&](State& state) {
    // A tmux name match wins over a slug match anywhere in the list.
    Session* hit = nullptr;
    for (auto& s : state.sessions) {
      if (s.tmux_name == args.target) {
        hit = &s;
        break;
      }
    }
    if (hit == nullptr) {
      for (auto& s : state.sessions) {
        if (s.label_slug == args.target) {
          hit = &s;
          break;
        }
      }
    }
    if (hit == nullptr) return false;
    hit->label = args.label;
    hit->label_slug = slug;
    found = true;
    return true;
  });
  if (!saved) return saved;
  if (!found) {
    print_error(no_match_message(args.target));
    return Error("not found");
  }
  print_ok(fmt::format("renamed label of '{}' → \"{}\" (slug: {})",
                       args.target, args.label, slug));
  return {};
}

Status cmd_kill(const std::string& target) {
  if (target.empty()) {
    print_error("target cannot be empty");
    return Error("empty target");
  }
  std::vector<std::string> killed;
  Status saved = update_state([&](State& state) {
    killed = remove_sessions_if(state, [&](const Session& s) {
      return session_matches(s, target);
    });
    if (killed.empty()) return false;
    // The tmux sessions go before the record does.
    for (const auto& name : killed) tmux_kill_session(name);
    return true;
  });
  if (!saved) return saved;
  if (!killed.empty()) {
    print_ok(fmt::format("killed {} session(s): {}", killed.size(),
                         fmt::join(killed, ", ")));
    return {};
  }
  // The user's own command may end any of their tmux sessions, but only by
  // a name tmux resolves to exactly that session.
  if (Status valid = check_session_name(target); !valid) {
    print_error(valid.error().message);
    return Error("not found");
  }
  if (tmux_has_session(target)) {
    tmux_kill_session(target);
    print_ok(fmt::format("killed tmux session {} (was not in state)", target));
    return {};
  }
  print_error(no_match_message(target));
  return Error("not found");
}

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
  for (const auto& name : stale) {
    for (const auto& s : state.sessions) {
      if (s.tmux_name != name) continue;
      listing += fmt::format("  {}  ({}m idle, label: \"{}\")\n", s.tmux_name,
                             idle_minutes(s, now), s.label);
      break;
    }
  }
  std::fwrite(listing.data(), 1, listing.size(), stdout);

  if (!args.yes) {
    std::fputs("\nProceed? [y/N] ", stdout);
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

  for (const auto& name : stale) tmux_kill_session(name);
  // Removal runs on the file as it is now, so sessions others added while
  // the question waited survive.
  const std::set<std::string> doomed(stale.begin(), stale.end());
  if (Status saved = update_state([&](State& current) {
        remove_sessions_if(current, [&](const Session& s) {
          return doomed.count(s.tmux_name) > 0;
        });
        return true;
      });
      !saved) {
    return saved;
  }
  print_ok(fmt::format("killed {} stale session(s)", stale.size()));
  print_hint(
      "Phone-side: dead RC URLs in the Claude app will fail to attach. "
      "Swipe-delete them manually if they clutter your list.");
  return {};
}

Status cmd_attach(const AttachArgs& args) {
  bool found = false;
  std::optional<std::string> url;
  Status saved = update_state([&](State& state) {
    Session* session = find_session(state, args.target);
    if (session == nullptr) return false;
    found = true;
    if (args.refresh || !session->rc_url) {
      std::string pane =
          capture_or_empty(session->tmux_name, kAttachCaptureLines);
      if (auto fresh = extract_rc_url(pane)) session->rc_url = std::move(fresh);
    }
    url = session->rc_url;
    return true;
  });
  if (!saved) return saved;
  if (!found) {
    print_error(no_match_message(args.target));
    return Error("not found");
  }
  if (!url) {
    print_error("no RC URL captured yet for this session");
    print_hint(fmt::format(
        "Try: tmux capture-pane -t {} -p -S -400 | grep -E 'https?://'",
        args.target));
    return Error("no rc url");
  }
  print_ok(fmt::format("RC URL for {}:\n  {}", args.target, *url));
  if (args.qr) {
    auto drawn = render_terminal_qr(*url, colour_enabled(stdout));
    if (!drawn) return drawn.error();
    std::fwrite(drawn->data(), 1, drawn->size(), stdout);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace vorda
