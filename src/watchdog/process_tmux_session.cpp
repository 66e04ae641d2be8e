/*
 * Decides which tmux session a process runs in. PaneIndex maps one tmux server's pane process ids
 * and pane ids to session names. tmux_session_of first climbs the parent chain through
 * /proc/<pid>/stat, using parent_pid, and stops at the first pane process it meets. Failing that,
 * it matches TMUX and TMUX_PANE from the process environment against the same server's socket, and
 * finally falls back to the kTmuxNameVariable value. environ_value reads the NUL-separated
 * NAME=value entries that all of these environment lookups need.
 */
#include "watchdog/process_tmux_session.h"

#include <charconv>

#include "file_io.h"

namespace vorda {
namespace {

// Deeper than any real chain of shells and programs between a pane and an
// assistant; it only bounds a walk over a changing process table.
constexpr int kMaxAncestors = 64;
// /proc/<pid>/stat is a few hundred bytes.
constexpr std::size_t kStatBytes = 4096;

}  // namespace

PaneIndex::PaneIndex(const TmuxPaneList& list)
    : socket_path_(list.socket_path) {
  // emplace keeps the first session for a pid or pane id that appears more than once.
  for (const TmuxPane& pane : list.panes) {
    by_pid_.emplace(pane.pid, pane.session);
    by_id_.emplace(pane.id, pane.session);
  }
}

const std::string* PaneIndex::session_of_pane_process(pid_t pid) const {
  auto it = by_pid_.find(pid);
  // The returned pointer points into the index's map and stays valid only while the PaneIndex
  // lives.
  return it == by_pid_.end() ? nullptr : &it->second;
}

const std::string* PaneIndex::session_of_pane(std::string_view socket_path,
                                              std::string_view pane_id) const {
  // Pane ids are numbered per server: another server's %3 is not ours.
  if (socket_path.empty() || socket_path != socket_path_) return nullptr;
  auto it = by_id_.find(std::string(pane_id));
  return it == by_id_.end() ? nullptr : &it->second;
}

std::optional<std::string_view> environ_value(std::string_view environment,
                                              std::string_view name) {
  // Example: in "A=1\0TMUX=/s,5,0" the name "TMUX" gives "/s,5,0". "TMUX_PANE=%3" does not match
  // "TMUX" because the character after the name is '_' rather than '='.
  while (!environment.empty()) {
    std::size_t end = environment.find('\0');
    std::string_view entry = environment.substr(0, end);
    // The last entry may lack a trailing NUL; in that case the whole remainder is used and the
    // loop ends.
    environment = end == std::string_view::npos
                      ? std::string_view()
                      : environment.substr(end + 1);
    // Requiring a longer entry rejects a bare "TMUX" with no '=', but still accepts "TMUX=" with
    // an empty value.
    if (entry.size() > name.size() && entry.starts_with(name) &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<pid_t> parent_pid(std::string_view stat) {
  // comm is the text between the first '(' and the last ')'.
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // " S 1234 …": skip the state field.
  std::size_t state = rest.find_first_not_of(' ');
  if (state == std::string_view::npos) return std::nullopt;
  std::size_t space = rest.find(' ', state);
  if (space == std::string_view::npos) return std::nullopt;
  rest = rest.substr(space + 1);
  pid_t ppid = 0;
  auto [ptr, ec] =
      std::from_chars(rest.data(), rest.data() + rest.size(), ppid);
  if (ec != std::errc() || ptr == rest.data()) return std::nullopt;
  // The digits must end at a space or at the end of the text, so "200x" is refused.
  if (ptr != rest.data() + rest.size() && *ptr != ' ') return std::nullopt;
  return ppid;
}

std::optional<std::string> tmux_session_of(const std::string& proc_root,
                                           pid_t pid,
                                           std::string_view environment,
                                           const PaneIndex& panes) {
  pid_t at = pid;
  // The walk stops at pid 1 or 0, or after kMaxAncestors steps, whichever comes first.
  for (int depth = 0; depth < kMaxAncestors && at > 1; ++depth) {
    // The starting pid is checked first, so a process that is itself a pane process matches
    // without reading its stat.
    if (const std::string* session = panes.session_of_pane_process(at)) {
      return *session;
    }
    auto stat = read_file(proc_root + "/" + std::to_string(at) + "/stat",
                          kStatBytes);
    // An unreadable stat, such as that of a process that has exited, ends the walk and falls
    // through to the environment.
    if (!stat) break;
    auto parent = parent_pid(*stat);
    // A process reported as its own parent would repeat forever, so the walk stops there.
    if (!parent || *parent == at) break;
    at = *parent;
  }
  auto tmux = environ_value(environment, "TMUX");
  auto pane = environ_value(environment, "TMUX_PANE");
  if (tmux && pane) {
    // Only the text before the first ',' is used. A value with no ',' is taken whole, because
    // substr with npos keeps everything.
    std::string_view socket = tmux->substr(0, tmux->find(','));
    if (const std::string* session = panes.session_of_pane(socket, *pane)) {
      return *session;
    }
  }
  if (auto name = environ_value(environment, kTmuxNameVariable)) {
    // An empty value is treated as unset.
    if (!name->empty()) return std::string(*name);
  }
  return std::nullopt;
}

}  // namespace vorda
