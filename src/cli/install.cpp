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

#include "activity/hook_install.h"
#include "activity/hook_settings.h"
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

// Copies the running executable into place unless one is already there,
// and returns the path the installed program runs from.
Result<fs::path> install_executable(const fs::path& home) {
  const fs::path dest = home / ".local" / "bin" / "vorda-rc";
  if (path_exists(kSystemBinary)) {
    print_ok(fmt::format("binary at {} (no copy needed)", kSystemBinary));
    return fs::path(kSystemBinary);
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return os_error(ec.value());
  if (self == dest) {
    print_ok(fmt::format("binary at {} (no copy needed)", dest.string()));
    return dest;
  }
  if (auto made = create_dir_all(dest.parent_path()); !made.ok()) {
    return made.error();
  }
  fs::copy_file(self, dest, fs::copy_options::overwrite_existing, ec);
  if (ec) return os_error(ec.value());
  fs::permissions(
      dest,
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
      fs::perm_options::add, ec);
  if (ec) return os_error(ec.value());
  print_ok(fmt::format("binary copied to {}", dest.string()));
  return dest;
}

// The writers' lock for the assistant's settings file, in this program's
// own directory so that nothing is left beside the user's settings.
Result<std::string> settings_lock_path() {
  auto dir = state_dir();
  if (!dir) return dir.error();
  return (fs::path(*dir) / "settings.lock").string();
}

// The message with its causes on one line: "outer: inner: innermost".
std::string described(const Error& error) {
  std::string text = error.message;
  for (const std::string& cause : error.causes) text += ": " + cause;
  return text;
}

// Registers `vorda-rc hook` for the activity events; says what it did.
Status register_hooks(const fs::path& home, const fs::path& program) {
  auto lock = settings_lock_path();
  if (!lock) return lock.error();
  const std::string command = hook_command_line(program.string());
  auto report =
      install_hooks(claude_settings_path(home.string()), *lock, command);
  if (!report) {
    print_error(fmt::format("activity hooks not registered: {}",
                            described(report.error())));
    print_hint(
        "Fix the file and run `vorda-rc install` again, or run `vorda-rc "
        "install --no-hooks` to do without session activity from hooks.");
    return Error("settings not updated");
  }
  const HookChange& c = report->change;
  if (c.added == 0 && c.updated == 0) {
    print_ok(
        fmt::format("activity hooks already registered in {}", report->path));
  } else if (c.added == 0) {
    print_ok(fmt::format("activity hooks in {} now run `{}`", report->path,
                         command));
  } else {
    print_ok(fmt::format("activity hooks registered in {}: `{}` on {} event(s)",
                         report->path, command, c.added));
  }
  return {};
}

Status unregister_hooks(const fs::path& home) {
  auto lock = settings_lock_path();
  if (!lock) return lock.error();
  auto report = remove_hooks(claude_settings_path(home.string()), *lock);
  if (!report) {
    print_error(fmt::format("activity hooks not removed: {}",
                            described(report.error())));
    return Error("settings not updated");
  }
  if (report->change.removed == 0) {
    print_ok(fmt::format("no vorda-rc hooks in {}", report->path));
  } else {
    print_ok(fmt::format("removed {} vorda-rc hook(s) from {}",
                         report->change.removed, report->path));
  }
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
  if (args.remove_hooks) {
    if (auto dir = state_dir(); !dir.ok()) return dir.error();
    return unregister_hooks(std::getenv("HOME"));
  }
  if (!args.skip_prereqs) {
    if (auto checked = check_prerequisites(); !checked.ok()) return checked;
  }
  // state_dir reports an unset or non-UTF-8 HOME with the usual errors.
  if (auto dir = state_dir(); !dir.ok()) return dir.error();
  const fs::path home = std::getenv("HOME");

  auto program = install_executable(home);
  if (!program) return program.error();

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

  if (!args.no_hooks) {
    if (auto registered = register_hooks(home, *program); !registered) {
      return registered;
    }
  }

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
