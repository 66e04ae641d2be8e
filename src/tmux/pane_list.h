// Every pane of the tmux server with the process it runs and its session:
// what tells which tmux session a process on the machine belongs to.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorda {

struct TmuxPane {
  std::string id;  // "%12", what tmux puts in a pane's TMUX_PANE
  pid_t pid = 0;   // the process the pane started (its shell)
  std::string session;
};

struct TmuxPaneList {
  // The server's socket, the first part of TMUX in a pane's environment.
  std::string socket_path;
  std::vector<TmuxPane> panes;
};

// The fields one line of tmux_list_panes' output holds, tab-separated and in
// this order; the session name comes last so that it may hold anything but
// a line break.
extern const std::string_view kPaneListFormat;

// Reads tmux's answer to list-panes with kPaneListFormat. Lines that do not
// have the fields, or have a pid that is not a positive number, are passed
// over.
TmuxPaneList parse_pane_list(std::string_view output);

// All panes of all sessions; empty when no server runs or tmux fails.
TmuxPaneList tmux_list_panes();

}  // namespace vorda
