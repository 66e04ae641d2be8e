// Finds the running assistant processes, the transcript each one writes,
// the remote-control bridge it serves and the tmux session it runs in, by
// reading the process table and the assistant's per-process session files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tmux/pane_list.h"
#include "transcripts/thread_owners.h"

namespace vorda {

// True for a program path the assistant runs under: ".../claude", a
// versioned native binary ".../2.1.113", or anything in ".../claude/versions/".
bool is_assistant_program(std::string_view program);

// The value after the first "--session-id" whose value begins with "cse_".
std::optional<std::string> find_bridge_id(const std::vector<std::string>& args);

// A /proc/<pid>/cmdline's arguments: split at NUL, empty and non-UTF-8
// pieces dropped.
std::vector<std::string> split_cmdline(std::string_view raw);

// Transcript id -> bridge id for every assistant process under `proc_root`
// (normally "/proc") that carries a bridge id and has a readable
// "{sessions_dir}/{pid}.json" with a string "sessionId". Processes that
// vanish or have unreadable or malformed files are skipped. Nothing when
// `proc_root` cannot be listed. Later processes in directory order win.
std::optional<std::map<std::string, std::string>> scan_assistant_bridges(
    const std::string& proc_root, const std::string& sessions_dir);

// Where a scan looks; tests point it at a fake process table.
struct AssistantScanSetup {
  std::string proc_root = "/proc";
  std::string sessions_dir;  // the assistant's per-process session files
  // The transcript directory: a process with "{projects_dir}/{uuid}.jsonl"
  // open writes that transcript. Empty: open files are not looked at.
  std::string projects_dir;
  // The tmux panes; asked at most once per scan, and only when an assistant
  // process writes a transcript. Unset: no tmux.
  std::function<TmuxPaneList()> list_panes;
  // False: bridges only, nothing read for the owners.
  bool find_owners = true;
};

struct AssistantScan {
  // Transcript id -> bridge id, as scan_assistant_bridges finds them.
  std::map<std::string, std::string> bridges;
  // Transcript id -> the tmux session its assistant process runs in.
  ThreadOwnerMap owners;
};

// One walk over the process table for both maps. An owner is learnt from
// every process that looks like the assistant (as for the bridges, or whose
// program is just "claude", the process title a script install shows),
// bridge or not: its transcripts are the session file's "sessionId" and
// the transcripts it has open; its tmux session is tmux_session_of
// (process_tmux_session.h). Nothing when the process table cannot be
// listed.
std::optional<AssistantScan> scan_assistant_processes(
    const AssistantScanSetup& setup);

}  // namespace vorda
