/*
 * Renders the status command, showing each session in the saved state, checked against the live
 * tmux session names, as either a JSON document or an aligned text table. Both renderers take one
 * timestamp and one tail-reading activity reader up front and reuse them for every session, so all
 * rows are measured against the same instant. Each row combines tmux liveness, activity state,
 * context usage and the change summary.
 */
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "activity/activity.h"
#include "activity/session_activity.h"
#include "changes/changes_service.h"
#include "cli/commands.h"
#include "console.h"
#include "state.h"
#include "tmux/naming.h"
#include "tmux/tmux.h"
#include "transcripts/agent_turns.h"
#include "transcripts/transcript_ids.h"
#include "transcripts/usage.h"

namespace vorda {
namespace {

// Wide enough for the longest usual state, "waiting 59m".
constexpr std::size_t kStateWidth = 12;
// Wide enough for "12 files +1234 −567".
constexpr std::size_t kChangesWidth = 20;
// "context" and "100 %".
constexpr std::size_t kContextWidth = 7;

// Pads on the right to `width` characters (code points, not bytes, so a
// non-ASCII name lines up the same way an ASCII one does).
std::string pad_right(std::string_view text, size_t width) {
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so the three-byte minus
  // sign in "+42 −7" counts once. Text already at or over `width` comes back unchanged and is
  // never cut.
  size_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  std::string out(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

void write_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The usage of the session's bound transcript, read whole (one pass over
// the main file, each sub-agent file once); nothing when it has none.
std::optional<ThreadUsage> session_usage(const Session& s) {
  // Each early return means "no usage": no bound transcript, an id that fails the safety check
  // before it is put into a path, no projects directory, or a file that cannot be read.
  if (!s.transcript_uuid || !is_safe_transcript_uuid(*s.transcript_uuid)) return std::nullopt;
  auto dir = projects_dir();
  if (!dir) return std::nullopt;
  const std::string path = *dir + "/" + *s.transcript_uuid + ".jsonl";
  if (::access(path.c_str(), R_OK) != 0) return std::nullopt;
  UsageCounter counter;
  count_usage_lines(path, 0, counter);
  return with_subagent_files(counter.usage(), list_subagent_files(*dir, *s.transcript_uuid));
}

// "62 %": the context in use against the model's window; blank without one.
std::string context_column(const std::optional<ThreadUsage>& usage) {
  if (!usage) return "";
  const std::uint64_t window = context_window_of(usage->model, usage->context_tokens);
  // Rounds to the nearest percent by adding half the window before dividing: 123,000 tokens of a
  // 200,000 window gives (12,300,000 + 100,000) / 200,000 = 62.
  return fmt::format("{} %", (usage->context_tokens * 100 + window / 2) / window);
}

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string status_json(const State& state, const std::set<std::string>& alive,
                        std::uint16_t port) {
  Timestamp now = Timestamp::now();
  const SessionActivityReader activity(TranscriptLookup::kReadTail);
  nlohmann::json sessions = nlohmann::json::array();
  for (const Session& s : state.sessions) {
    const bool is_alive = alive.count(s.tmux_name) > 0;
    sessions.push_back({
        {"activity", activity_to_json(activity.activity_of(s, is_alive, now))},
        {"tmux_name", s.tmux_name},
        {"label", s.label},
        {"alive", is_alive},
        {"keepalive", s.keepalive},
        {"rc_url", optional_text(s.rc_url)},
        {"idle_minutes", idle_minutes(s, now)},
        {"created_at", s.created_at.to_rfc3339()},
        {"last_activity", s.last_activity.to_rfc3339()},
    });
    // These keys are added only when present, so readers must treat "usage" and "changes" as
    // optional.
    if (auto usage = session_usage(s)) sessions.back()["usage"] = usage_to_json(*usage);
    if (auto changes = changes_summary(s.cwd)) sessions.back()["changes"] = std::move(*changes);
  }
  nlohmann::json top = nlohmann::json::object();
  top["repo"] = repo_name();
  top["daemon_port"] = port;
  top["sessions"] = std::move(sessions);
  top["qx_squad_disabled_at"] =
      state.qx_squad_disabled_at
          ? nlohmann::json(state.qx_squad_disabled_at->to_rfc3339())
          : nlohmann::json(nullptr);
  // Output is indented by two spaces with non-ASCII kept as is. Invalid UTF-8 in a label or path
  // is replaced rather than making dump throw.
  return top.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

// "3 files +42 −7", blank outside a git tree or when git failed.
std::string changes_text(const Session& s) {
  if (!s.cwd) return "";
  auto snapshot = cached_changes(*s.cwd);
  return snapshot ? changes_column((*snapshot)->changes) : "";
}

std::string status_table(const State& state,
                         const std::set<std::string>& alive) {
  Timestamp now = Timestamp::now();
  const SessionActivityReader activity(TranscriptLookup::kReadTail);
  std::string out = fmt::format("repo: {}\n", repo_name());
  // Each header cell is padded to its column width plus a two-space gap. The idle column is 8 + 2
  // = 10 characters, matching the row's "{:>5}m    " of 5 + 1 + 4.
  out += pad_right("tmux session", 54) + "  " + pad_right("alive", 7) + "  " +
         pad_right("idle", 8) + "  " + pad_right("state", kStateWidth) + "  " +
         pad_right("context", kContextWidth) + "  " + pad_right("changes", kChangesWidth) +
         "  label\n";
  for (const Session& s : state.sessions) {
    const bool is_alive = alive.count(s.tmux_name) > 0;
    const std::string state_text =
        activity_label(activity.activity_of(s, is_alive, now), now);
    // Usage and changes are looked up per row, so the transcript and the change snapshot are read
    // for every session on each call.
    out += pad_right(s.tmux_name, 54) + "  " +
           pad_right(is_alive ? "yes" : "no", 7) + "  " +
           fmt::format("{:>5}m    ", idle_minutes(s, now)) +
           pad_right(state_text, kStateWidth) + "  " +
           pad_right(context_column(session_usage(s)), kContextWidth) + "  " +
           pad_right(changes_text(s), kChangesWidth) + "  " + s.label + "\n";
  }
  return out;
}

}  // namespace

Status cmd_status(const StatusArgs& args) {
  auto state = load_state();
  if (!state) return state.error();

  // A hung tmux is an error, not a list of dead sessions.
  auto names = tmux_session_names();
  // The tmux listing must succeed before anything is printed. Its names are moved into a set for
  // the per-session liveness lookups.
  if (!names) return names.error();
  std::set<std::string> alive;
  for (std::string& name : *names) alive.insert(std::move(name));

  // JSON is written even with no sessions, as a document with an empty array, so scripts always
  // get parseable output. Only the table form prints the hint.
  if (args.json) {
    write_stdout(status_json(*state, alive, args.port));
    return {};
  }
  if (state->sessions.empty()) {
    print_ok(
        "no active sessions. Use `vorda-rc new --label \"...\"` or "
        "`/vorda-rc handoff \"...\"`.");
    return {};
  }
  write_stdout(status_table(*state, alive));
  return {};
}

}  // namespace vorda
