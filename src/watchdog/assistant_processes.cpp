/*
 * Walks a /proc-style directory once, keeping processes whose first command-line argument looks
 * like the assistant, and joins each with its per-process session file. Bridges map the session
 * file's "sessionId" to the "cse_" value after "--session-id"; only recognised program paths
 * contribute them. Owners map every transcript id tied to a process, meaning its sessionId plus
 * the transcripts it has open under projects_dir, to the tmux session that tmux_session_of finds.
 * The pane list is fetched lazily, the first time a process with a transcript needs an owner.
 * scan_assistant_bridges runs the same walk with find_owners off.
 */
#include "watchdog/assistant_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "text_util.h"
#include "watchdog/process_tmux_session.h"

namespace vorda {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// What the assistant sets its process title to; an install that runs as a
// script shows only this in its command line.
constexpr std::string_view kProcessTitle = "claude";

// A name of ASCII digits only: a process directory, or a descriptor.
bool is_pid_name(std::string_view name) {
  // An empty name is rejected, so "" is never taken for a pid.
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The whole file, or nothing when it cannot be opened or read. /proc files
// report size 0, so this reads until end of file.
std::optional<std::string> read_small_file(const std::string& path) {
  // No size limit is passed here, unlike the stat read in process_tmux_session.cpp.
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

// The transcripts under `projects_dir` that the process at `proc_dir` has
// open: "{projects_dir}/{uuid}.jsonl", the uuid without a '/'.
std::vector<std::string> open_transcripts(const std::string& proc_dir,
                                          const std::string& projects_dir) {
  std::vector<std::string> uuids;
  // With an empty directory the prefix would be "/", which would match any ".jsonl" file on the
  // system.
  if (projects_dir.empty()) return uuids;
  const std::string fd_dir = proc_dir + "/fd";
  std::unique_ptr<DIR, DirCloser> fds(::opendir(fd_dir.c_str()));
  if (!fds) return uuids;
  const std::string prefix = projects_dir + "/";
  constexpr std::string_view kSuffix = ".jsonl";
  while (const dirent* entry = ::readdir(fds.get())) {
    // This also skips "." and "..".
    if (!is_pid_name(entry->d_name)) continue;  // fd numbers are digits too
    std::string link = fd_dir + "/";
    link += entry->d_name;
    char target[PATH_MAX];
    // readlink does not NUL-terminate. A result that fills the whole buffer may be truncated, so
    // it is skipped.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    std::string_view path(target, static_cast<std::size_t>(n));
    // Example: with projects_dir "/p", the target "/p/u11.jsonl" yields "u11". The target
    // "/p/sub/x.jsonl" yields "sub/x", which the '/' check below rejects.
    if (!path.starts_with(prefix) || !ends_with(path, kSuffix)) continue;
    std::string_view uuid = path.substr(
        prefix.size(), path.size() - prefix.size() - kSuffix.size());
    if (uuid.empty() || uuid.find('/') != std::string_view::npos) continue;
    uuids.emplace_back(uuid);
  }
  return uuids;
}

std::optional<std::string> session_id_from_file(const std::string& path) {
  auto text = read_small_file(path);
  // Invalid UTF-8 is rejected before parsing, so no such text reaches the JSON parser.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  // The parse does not throw; malformed text comes back as a discarded value.
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // A JSON array such as ["sessionId", "u9"] is valid JSON, but it is not an object and is
  // refused.
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("sessionId");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool is_assistant_program(std::string_view program) {
  // The "/claude" suffix needs a directory part: "claude", "/usr/bin/claudeX" and
  // "/usr/bin/claude-code" all fail it. "/2.1.113" is matched only as that exact literal ending.
  return ends_with(program, "/claude") || ends_with(program, "/2.1.113") ||
         program.find("/claude/versions/") != std::string_view::npos;
}

std::optional<std::string> find_bridge_id(
    const std::vector<std::string>& args) {
  // The bound i + 1 < size keeps a trailing "--session-id" from reading past the end. A value
  // without "cse_" does not stop the search, so a later pair can still match.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--session-id" && args[i + 1].starts_with("cse_")) {
      return args[i + 1];
    }
  }
  return std::nullopt;
}

std::vector<std::string> split_cmdline(std::string_view raw) {
  std::vector<std::string> args;
  size_t start = 0;
  // Using <= handles the piece after the last NUL, or the whole text when there is none. Example:
  // "\0\0/a/claude\0\0y" splits into "", "", "/a/claude", "", "y", and the empty pieces are
  // dropped.
  while (start <= raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view piece = raw.substr(start, end - start);
    if (!piece.empty() && is_valid_utf8(piece)) args.emplace_back(piece);
    start = end + 1;
  }
  return args;
}

std::optional<std::map<std::string, std::string>> scan_assistant_bridges(
    const std::string& proc_root, const std::string& sessions_dir) {
  AssistantScanSetup setup;
  setup.proc_root = proc_root;
  setup.sessions_dir = sessions_dir;
  // With find_owners off, open descriptors are not read and list_panes is never called.
  setup.find_owners = false;
  auto scan = scan_assistant_processes(setup);
  if (!scan) return std::nullopt;
  return std::move(scan->bridges);
}

std::optional<AssistantScan> scan_assistant_processes(
    const AssistantScanSetup& setup) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(setup.proc_root.c_str()));
  // nullopt tells an unlistable table apart from a table with no assistant in it.
  if (!dir) return std::nullopt;
  AssistantScan scan;
  std::optional<PaneIndex> panes;  // listed when first needed
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view pid = entry->d_name;
    if (!is_pid_name(pid)) continue;
    std::string base = setup.proc_root + "/";
    base += pid;
    auto raw = read_small_file(base + "/cmdline");
    // An empty cmdline is typical of a kernel thread or a process that has exited.
    if (!raw || raw->empty()) continue;
    // Cheap rejection before splitting: most processes are not the assistant.
    std::string_view program(raw->data(), ::strnlen(raw->data(), raw->size()));
    // The cheap test decides only when the first argument is non-empty valid UTF-8. With a leading
    // NUL, as in "\0/x/claude\0…", the program is empty and the process falls through; splitting
    // then makes "/x/claude" args[0].
    if (!program.empty() && is_valid_utf8(program) &&
        !is_assistant_program(program) && program != kProcessTitle) {
      continue;
    }
    auto args = split_cmdline(*raw);
    if (args.empty()) continue;
    // recognised gates only the bridges. A process whose argument is just the title "claude" can
    // still own transcripts.
    const bool recognised = is_assistant_program(args[0]);
    if (!recognised && args[0] != kProcessTitle) continue;

    std::string session_file = setup.sessions_dir + "/";
    session_file += pid;
    session_file += ".json";
    auto session_id = session_id_from_file(session_file);

    if (recognised && args.size() >= 2 && session_id) {
      if (auto bridge = find_bridge_id(args)) {
        // When two processes report the same sessionId, the later one in readdir order overwrites
        // the earlier.
        scan.bridges.insert_or_assign(*session_id, std::move(*bridge));
      }
    }

    if (!setup.find_owners) continue;
    std::vector<std::string> transcripts =
        open_transcripts(base, setup.projects_dir);
    // The session file's id is added after the ids taken from open descriptors.
    if (session_id) transcripts.push_back(std::move(*session_id));
    // Returning here keeps list_panes uncalled while no assistant process has a transcript.
    if (transcripts.empty()) continue;
    if (!panes) {
      // Without list_panes the index is empty, so an owner can only come from the environment
      // variables.
      panes.emplace(setup.list_panes ? setup.list_panes() : TmuxPaneList{});
    }
    // An unreadable environ is treated as an empty environment.
    std::string environment = read_small_file(base + "/environ").value_or("");
    pid_t pid_number = 0;
    (void)std::from_chars(pid.data(), pid.data() + pid.size(), pid_number);
    auto owner =
        tmux_session_of(setup.proc_root, pid_number, environment, *panes);
    // A process whose session cannot be found adds no owners for its transcripts.
    if (!owner) continue;
    for (std::string& uuid : transcripts) {
      // A later process that claims the same transcript id overwrites the earlier owner.
      scan.owners.insert_or_assign(std::move(uuid), *owner);
    }
  }
  return scan;
}

}  // namespace vorda
