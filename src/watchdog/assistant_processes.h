// Finds the running assistant processes that serve a remote-control bridge
// and the transcript each one writes, by reading the process table and the
// assistant's per-process session files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vorda
