#include "watchdog/assistant_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "text_util.h"

namespace vorda {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_pid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The whole file, or nothing when it cannot be opened or read. /proc files
// report size 0, so this reads until end of file.
std::optional<std::string> read_small_file(const std::string& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> session_id_from_file(const std::string& path) {
  auto text = read_small_file(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("sessionId");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool is_assistant_program(std::string_view program) {
  return ends_with(program, "/claude") || ends_with(program, "/2.1.113") ||
         program.find("/claude/versions/") != std::string_view::npos;
}

std::optional<std::string> find_bridge_id(
    const std::vector<std::string>& args) {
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
  std::unique_ptr<DIR, DirCloser> dir(::opendir(proc_root.c_str()));
  if (!dir) return std::nullopt;
  std::map<std::string, std::string> bridges;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view pid = entry->d_name;
    if (!is_pid_name(pid)) continue;
    std::string base = proc_root + "/";
    base += pid;
    auto raw = read_small_file(base + "/cmdline");
    if (!raw || raw->empty()) continue;
    // Cheap rejection before splitting: most processes are not the assistant.
    std::string_view program(raw->data(), ::strnlen(raw->data(), raw->size()));
    if (!program.empty() && is_valid_utf8(program) &&
        !is_assistant_program(program)) {
      continue;
    }
    auto args = split_cmdline(*raw);
    if (args.size() < 2 || !is_assistant_program(args[0])) continue;
    auto bridge = find_bridge_id(args);
    if (!bridge) continue;
    std::string session_file = sessions_dir + "/";
    session_file += pid;
    session_file += ".json";
    auto session_id = session_id_from_file(session_file);
    if (!session_id) continue;
    bridges.insert_or_assign(std::move(*session_id), std::move(*bridge));
  }
  return bridges;
}

}  // namespace vorda
