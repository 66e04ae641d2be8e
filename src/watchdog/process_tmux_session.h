// Which tmux session a process on the machine runs in. tmux starts every
// pane with a process of its own (the pane's shell), so a process in a pane
// descends from it; tmux also gives each pane's processes TMUX and
// TMUX_PANE, and the launcher gives each session it starts
// VORDA_RC_TMUX_NAME. Ancestry is asked first: it is exact for every
// process whose parents still live, while the environment is inherited and
// serves for a process whose parent has gone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tmux/pane_list.h"

namespace vorda {

// The variable the launcher sets to the tmux session name in every session
// it starts.
inline constexpr std::string_view kTmuxNameVariable = "VORDA_RC_TMUX_NAME";

// The panes of one listing, indexed for the lookups below.
class PaneIndex {
 public:
  explicit PaneIndex(const TmuxPaneList& list);
  // The session of the pane that `pid` is the pane process of.
  const std::string* session_of_pane_process(pid_t pid) const;
  // The session of the pane `pane_id` of the server at `socket_path`.
  const std::string* session_of_pane(std::string_view socket_path,
                                     std::string_view pane_id) const;

 private:
  std::string socket_path_;
  std::unordered_map<pid_t, std::string> by_pid_;
  std::unordered_map<std::string, std::string> by_id_;
};

// The value of `name` in a /proc/<pid>/environ text (NUL-separated
// "NAME=value" entries).
std::optional<std::string_view> environ_value(std::string_view environment,
                                              std::string_view name);

// The parent pid in a /proc/<pid>/stat text ("pid (comm) state ppid …";
// comm may hold spaces and parentheses).
std::optional<pid_t> parent_pid(std::string_view stat);

// The tmux session of process `pid` under `proc_root`: the pane whose
// process is `pid` or one of its ancestors; else the pane in TMUX_PANE when
// TMUX names this server's socket; else VORDA_RC_TMUX_NAME. `environment` is
// the process's own environment text.
std::optional<std::string> tmux_session_of(const std::string& proc_root,
                                           pid_t pid,
                                           std::string_view environment,
                                           const PaneIndex& panes);

}  // namespace vorda
