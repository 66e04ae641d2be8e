#include "watchdog/watchdog_tick.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "activity/activity_store.h"
#include "activity/hook_activity.h"
#include "sessions/defaults.h"
#include "text_util.h"
#include "tmux/launch.h"
#include "tmux/pane_captures.h"
#include "tmux/tmux.h"
#include "transcripts/tail_preview.h"
#include "transcripts/thread_owners.h"
#include "transcripts/transcript_ids.h"
#include "transcripts/transcript_reader.h"
#include "watchdog/activity_records.h"
#include "watchdog/assistant_processes.h"

namespace vorda {


namespace {

constexpr std::uint64_t kPaneLines = 200;
// How long the activity record of a session that is no longer recorded is
// kept: long enough for a session whose hooks fire before it is recorded.
constexpr std::chrono::hours kUnrecordedActivityKept{24};

// The assistant's per-process session files, or nothing when HOME is unset
// or not UTF-8 (the bridge scan is then skipped).
std::optional<std::string> assistant_sessions_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return std::nullopt;
  return std::string(home) + "/.claude/sessions";
}

// The record as the state file holds it right now, so a session killed or
// switched off keepalive since the tick's snapshot is not brought back.
std::optional<Session> recorded_keepalive_session(const std::string& name) {
  auto fresh = load_state();
  if (!fresh) return std::nullopt;
  for (const Session& s : fresh->sessions) {
    if (s.tmux_name == name) {
      if (!s.keepalive) return std::nullopt;
      return s;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> apply_tick_findings(State& state,
                                             const TickFindings& findings) {
  std::unordered_map<std::string_view, const SessionFinding*> by_name;
  for (const SessionFinding& f : findings.sessions) {
    by_name.emplace(f.tmux_name, &f);
  }
  std::unordered_set<std::string_view> present;
  // A tick time earlier than a value another writer stored during the tick
  // must not move last_activity backwards.
  auto touch = [&](Session& s, const SessionFinding& f) {
    if (s.last_activity == f.seen_last_activity ||
        s.last_activity < findings.time) {
      s.last_activity = findings.time;
    }
  };
  for (Session& s : state.sessions) {
    auto it = by_name.find(s.tmux_name);
    if (it == by_name.end()) continue;
    const SessionFinding& f = *it->second;
    present.insert(f.tmux_name);
    if (f.pane_size && *f.pane_size != s.last_pane_size) {
      s.last_pane_size = *f.pane_size;
      touch(s, f);
    }
    if (f.rc_url && !s.rc_url) s.rc_url = f.rc_url;
    if (f.restarted) touch(s, f);
    if (f.hook_seen && s.last_activity < *f.hook_seen) {
      s.last_activity = *f.hook_seen;
    }
  }
  for (const auto& [transcript, bridge] : findings.bridges) {
    state.threads_cse.insert_or_assign(transcript, bridge);
  }
  std::vector<std::string> orphans;
  for (const SessionFinding& f : findings.sessions) {
    if (f.restarted && !present.contains(f.tmux_name)) {
      orphans.push_back(f.tmux_name);
    }
  }
  return orphans;
}

Status watchdog_tick(const WatchdogTickSetup& setup) {
  auto snapshot = load_state();
  if (!snapshot) return snapshot.error();

  // A tmux that does not answer fails the tick: taking it for one without
  // sessions would restart every keepalive session.
  auto names = tmux_session_names();
  if (!names) return names.error();
  std::unordered_set<std::string> live(names->begin(), names->end());

  TickFindings findings;
  findings.time = setup.clock();

  std::vector<std::string> live_names;
  for (const Session& s : snapshot->sessions) {
    if (live.contains(s.tmux_name)) live_names.push_back(s.tmux_name);
  }
  std::vector<std::string> panes = capture_panes(live_names, kPaneLines);
  std::size_t next_pane = 0;

  // Looked up at most once, and only when a restart needs it.
  std::optional<std::optional<std::string>> claude;
  auto hooks_dir = activity_dir();
  for (const Session& s : snapshot->sessions) {
    SessionFinding f;
    f.tmux_name = s.tmux_name;
    f.seen_last_activity = s.last_activity;
    if (live.contains(s.tmux_name)) {
      const std::string& text = panes[next_pane++];
      f.pane_size = text.size();
      if (!s.rc_url) f.rc_url = extract_rc_url(text);
      if (hooks_dir) {
        if (auto hooks = watched_hook_activity(*hooks_dir, s.tmux_name)) {
          f.hook_seen = hook_activity_last_seen(*hooks);
        }
      }
    } else if (s.keepalive) {
      if (!claude) claude = find_claude_binary();
      if (!*claude) continue;
      auto current = recorded_keepalive_session(s.tmux_name);
      if (!current) continue;
      // A failed start is retried at the next tick; it still counts as
      // activity so the session is not reaped as idle meanwhile. An
      // interactive session takes up its conversation again.
      const std::string cwd = current->cwd.value_or(std::string(kDefaultCwd));
      if (current->mode == "interactive") {
        (void)spawn_interactive_session(s.tmux_name, **claude, cwd,
                                        current->label,
                                        current->transcript_uuid);
      } else {
        (void)spawn_rc_session(s.tmux_name, **claude, cwd, current->label);
      }
      f.restarted = true;
    } else {
      continue;
    }
    findings.sessions.push_back(std::move(f));
  }

  if (auto sessions_dir = assistant_sessions_dir()) {
    AssistantScanSetup scan_setup;
    scan_setup.proc_root = setup.proc_root;
    scan_setup.sessions_dir = *sessions_dir;
    if (auto projects = projects_dir()) scan_setup.projects_dir = *projects;
    scan_setup.list_panes = setup.list_panes;
    if (auto scan = scan_assistant_processes(scan_setup)) {
      findings.bridges = std::move(scan->bridges);
      record_thread_owners(scan->owners);
    }
  }

  // The cards' previews and usage, from the bound transcripts that changed.
  std::set<std::string> bound;
  for (const Session& s : snapshot->sessions) {
    if (!s.transcript_uuid || !is_safe_transcript_uuid(*s.transcript_uuid)) continue;
    bound.insert(*s.transcript_uuid);
    refresh_transcript_glance(*s.transcript_uuid);
  }
  forget_transcript_glances_except(bound);

  if (hooks_dir) {
    std::set<std::string> recorded;
    for (const Session& s : snapshot->sessions) recorded.insert(s.tmux_name);
    prune_hook_activity(*hooks_dir, recorded, findings.time,
                        kUnrecordedActivityKept);
    forget_watched_activity_except(*hooks_dir, recorded);
  }

  std::vector<std::string> orphans;
  // A tick that changed nothing writes nothing: the file keeps its time and
  // inode, and a quiet machine sees no writes at all.
  Status saved = update_state([&](State& state) {
    const std::string before = serialize_state(state);
    orphans = apply_tick_findings(state, findings);
    return serialize_state(state) != before;
  });
  // Killed while we were starting it again: do not leave it running.
  for (const std::string& name : orphans) tmux_kill_session(name);
  return saved;
}

Status watchdog_tick() { return watchdog_tick(WatchdogTickSetup{}); }

}  // namespace vorda
