// `install` prepares the container (prerequisites, the executable, the
// skill document, shell completions); `disable-qx-squad` shuts down the
// older launcher's fixed sessions and its watchdog.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "assets.h"
#include "cli/commands.h"
#include "console.h"
#include "file_io.h"
#include "state.h"
#include "timestamp.h"
#include "tmux/launch.h"
#include "tmux/tmux.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemBinary = "/usr/local/bin/vorda-rc";
constexpr const char* kEditorExtensionsDir =
    "/home/vorda/.local/share/code-server/extensions";
constexpr const char* kSquadWatchdogFile = "/tmp/squad-watchdog.json";
// Lets tests point the command at a private copy instead of the shared file
// in /tmp; unset in real use.
constexpr const char* kSquadWatchdogOverride = "VORDA_RC_SQUAD_WATCHDOG_FILE";

Status create_dir_all(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return os_error(ec.value());
  return {};
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

Status check_prerequisites() {
  if (!which_command("tmux")) {
    print_error("`tmux` is required but not found.");
    print_hint("Install with: sudo apt-get install -y tmux");
    return Error("missing prereq: tmux");
  }
  // The editor's extension carries its own assistant executable.
  if (!which_command("claude") && !path_exists(kEditorExtensionsDir)) {
    print_error("Claude Code CLI is required but not found.");
    print_hint(fmt::format("Install with: curl -fsSL {} | bash",
                           kClaudeInstallScriptUrl));
    return Error("missing prereq: claude");
  }
  print_ok("prereqs checked (tmux, claude)");
  return {};
}

Status install_executable(const fs::path& home) {
  const fs::path dest = home / ".local" / "bin" / "vorda-rc";
  if (path_exists(kSystemBinary)) {
    print_ok(fmt::format("binary at {} (no copy needed)", kSystemBinary));
    return {};
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return os_error(ec.value());
  if (self == dest) {
    print_ok(fmt::format("binary at {} (no copy needed)", dest.string()));
    return {};
  }
  if (auto made = create_dir_all(dest.parent_path()); !made.ok()) return made;
  fs::copy_file(self, dest, fs::copy_options::overwrite_existing, ec);
  if (ec) return os_error(ec.value());
  fs::permissions(
      dest,
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
      fs::perm_options::add, ec);
  if (ec) return os_error(ec.value());
  print_ok(fmt::format("binary copied to {}", dest.string()));
  return {};
}

// A completion script goes only where the user already keeps them; a write
// failure does not stop the install.
void install_completion(const fs::path& dir, const char* file_name,
                        std::string_view asset, const char* shell) {
  if (!path_exists(dir)) return;
  const fs::path file = dir / file_name;
  (void)write_file(file, embedded_asset(asset));
  print_ok(fmt::format("{} completions at {}", shell, file.string()));
}

std::string squad_watchdog_file() {
  const char* over = std::getenv(kSquadWatchdogOverride);
  if (over != nullptr && over[0] != '\0') return over;
  return kSquadWatchdogFile;
}

// The watchdog configuration with the launcher switched off. Anything that
// is not an object (unreadable, not JSON, an array, a number…) holds no
// settings worth keeping, so it is replaced by a fresh object.
std::string switched_off_watchdog_config(const std::string& path) {
  nlohmann::json config = nlohmann::json::object();
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    try {
      nlohmann::json parsed = nlohmann::json::parse(text.str());
      if (parsed.is_object()) config = std::move(parsed);
    } catch (const std::exception&) {
      // Treated like a missing file.
    }
  }
  config["enabled"] = false;
  config["autoStart"] = false;
  return config.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_squad_session(std::string_view name) {
  for (std::string_view suffix : {"-alpha", "-beta", "-gamma", "-delta"}) {
    if (name.size() >= suffix.size() &&
        name.substr(name.size() - suffix.size()) == suffix) {
      return true;
    }
  }
  return false;
}

// RFC 3339 in UTC with the offset spelled "+00:00", as the older launcher
// writes its own times.
std::string marker_time(const Timestamp& time) {
  std::string text = time.to_rfc3339();
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

}  // namespace

Status cmd_install(const InstallArgs& args) {
  if (!args.skip_prereqs) {
    if (auto checked = check_prerequisites(); !checked.ok()) return checked;
  }
  // state_dir reports an unset or non-UTF-8 HOME with the usual errors.
  if (auto dir = state_dir(); !dir.ok()) return dir.error();
  const fs::path home = std::getenv("HOME");

  if (auto installed = install_executable(home); !installed.ok()) {
    return installed;
  }

  const fs::path skill_dir = home / ".claude" / "skills" / "vorda-rc";
  if (auto made = create_dir_all(skill_dir); !made.ok()) return made;
  const fs::path skill_file = skill_dir / "SKILL.md";
  if (auto wrote = write_file(skill_file, embedded_asset("SKILL.md"));
      !wrote.ok()) {
    return wrote;
  }
  print_ok(fmt::format("deployed SKILL.md to {}", skill_file.string()));

  install_completion(
      home / ".local" / "share" / "bash-completion" / "completions", "vorda-rc",
      "vorda-rc.bash", "bash");
  install_completion(home / ".zsh" / "completions", "_vorda-rc",
                     "_vorda-rc.zsh", "zsh");

  print_ok("vorda-rc ready. Try `vorda-rc start` then `vorda-rc open`.");
  return {};
}

Status cmd_disable_qx_squad() {
  int killed = 0;
  for (const std::string& name : tmux_list_sessions()) {
    if (!is_squad_session(name)) continue;
    tmux_kill_session(name);
    ++killed;
  }

  const std::string watchdog_file = squad_watchdog_file();
  (void)write_file(watchdog_file,
                         switched_off_watchdog_config(watchdog_file));

  auto saved = update_state([](State& state) {
    state.qx_squad_disabled_at = Timestamp::now();
    return true;
  });
  if (!saved.ok()) return saved;

  auto dir = state_dir();
  if (!dir.ok()) return dir.error();
  if (auto made = create_dir_all(*dir); !made.ok()) return made;
  const fs::path marker = fs::path(*dir) / "qx-squad-disabled";
  if (auto wrote = write_file(marker, marker_time(Timestamp::now()));
      !wrote.ok()) {
    return wrote;
  }

  print_ok(
      fmt::format("QX squad disabled. Killed {} stale tmux session(s); flipped "
                  "/tmp/squad-watchdog.json; dropped marker {}.",
                  killed, marker.string()));
  if (killed == 0) {
    print_hint(
        "No alpha/beta/gamma/delta sessions were running — install was a "
        "no-op for tmux but QX's watchdog is now off.");
  }
  return {};
}

}  // namespace vorda
