// The subcommand handlers. Each returns success or an error; the entry point
// turns an error into the "Error: …" report and exit status 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "sessions/defaults.h"

namespace vorda {

struct StatusArgs {
  bool json = false;
  std::uint16_t port = kDefaultPort;
};
struct NewArgs {
  std::string label;
  std::string cwd{kDefaultCwd};
  // An explicit --cwd must name an existing directory; the default may not
  // exist on every machine and then falls back to tmux's own choice.
  bool cwd_given = false;
  bool keepalive = false;
  std::uint64_t wait_secs = 5;
  bool json = false;
};
struct HandoffArgs {
  std::string label;
  std::optional<std::string> jsonl;
  std::uint64_t turns = 20;
  std::string cwd{kDefaultCwd};
  bool cwd_given = false;
  bool json = false;
};
struct LabelArgs {
  std::string target;
  std::string label;
};
struct KillStaleArgs {
  std::uint64_t idle_hours = 24;
  bool yes = false;
  bool include_keepalive = false;
};
struct AttachArgs {
  std::string target;
  bool refresh = false;
  bool qr = false;
};
struct OpenArgs {
  std::uint16_t port = kDefaultPort;
  std::string display_name = "Vorda RC";
};
struct InstallArgs {
  bool skip_prereqs = false;
  // Leave the assistant's settings alone (no session activity from hooks).
  bool no_hooks = false;
  // Only take this program's hooks out of the assistant's settings.
  bool remove_hooks = false;
};
struct InputArgs {
  std::string target;
  std::string text;
  std::uint16_t port = kDefaultPort;
};

struct SearchArgs {
  std::vector<std::string> words;
  std::uint64_t limit = 20;
  bool json = false;
};

Status cmd_status(const StatusArgs& args);             // cli/status.cpp
Status cmd_new(const NewArgs& args);                   // cli/session_commands.cpp
Status cmd_label(const LabelArgs& args);               // cli/session_commands.cpp
Status cmd_kill(const std::string& target);            // cli/session_commands.cpp
Status cmd_resume(const std::string& target);          // cli/session_commands.cpp
Status cmd_kill_stale(const KillStaleArgs& args);      // cli/session_commands.cpp
Status cmd_attach(const AttachArgs& args);             // cli/session_commands.cpp
Status cmd_handoff(const HandoffArgs& args);           // cli/handoff.cpp
Status cmd_stop();                                     // cli/daemon_commands.cpp
Status cmd_open(const OpenArgs& args);                 // cli/daemon_commands.cpp
Status cmd_input(const InputArgs& args);               // cli/daemon_commands.cpp
Status cmd_search(const SearchArgs& args);             // cli/search.cpp
Status cmd_install(const InstallArgs& args);           // cli/install.cpp
Status cmd_disable_qx_squad();                         // cli/install.cpp
// Run by the assistant's hooks; always succeeds and prints nothing.
Status cmd_hook();                                     // cli/hook.cpp

}  // namespace vorda
