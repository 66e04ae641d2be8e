// `install` prepares the container (prerequisites, the executable, the
// skill document, shell completions); `disable-qx-squad` shuts down the
// older launcher's fixed sessions and its watchdog.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "activity/cli_version.h"
#include "activity/hook_install.h"
#include "activity/hook_settings.h"
#include "assets.h"
#include "cli/commands.h"
#include "console.h"
#include "fd.h"
#include "file_io.h"
#include "json_depth.h"
#include "locked_file.h"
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

// Where the installed program lives, and whether this run copies itself
// there. Worked out before anything is written.
struct ExecutablePlan {
  fs::path program;            // what the hook line runs
  std::optional<fs::path> self;  // set when the running executable is copied
};

Result<ExecutablePlan> plan_executable(const fs::path& home) {
  const fs::path dest = home / ".local" / "bin" / "vorda-rc";
  if (path_exists(kSystemBinary)) return ExecutablePlan{kSystemBinary, {}};
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return os_error(ec.value());
  if (self == dest) return ExecutablePlan{dest, {}};
  return ExecutablePlan{dest, self};
}

// Copies the running executable to a temporary file beside the destination
// and renames it into place: writing into the destination itself fails with
// "Text file busy" while it runs (the daemon, a hook in flight), and would
// hand a half-written program to whoever starts it meanwhile.
Status copy_executable(const fs::path& dest) {
  Fd source(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return os_error(errno);
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return os_error(errno);
  ReplaceOptions options;
  options.exact_mode = (info.st_mode & 07777) | 0111;
  return replace_file_with(
      dest.string(),
      [&](int fd) -> Status {
        char buf[1 << 16];
        while (true) {
          const ssize_t n = ::read(source.get(), buf, sizeof buf);
          if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
          }
          if (n == 0) return {};
          if (auto put = write_all(fd, std::string_view(
                                           buf, static_cast<std::size_t>(n)));
              !put) {
            return put;
          }
        }
      },
      options);
}

Status install_executable(const ExecutablePlan& plan) {
  if (!plan.self) {
    print_ok(fmt::format("binary at {} (no copy needed)", plan.program.string()));
    return {};
  }
  if (auto made = create_dir_all(plan.program.parent_path()); !made.ok()) {
    return made;
  }
  if (auto copied = copy_executable(plan.program); !copied) return copied;
  print_ok(fmt::format("binary copied to {}", plan.program.string()));
  return {};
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

// The hook events the installed assistant knows, from its --version; with
// no version, those every 2.x knows, and a hint that says so.
struct EventPlan {
  std::vector<std::string_view> events;
  OtherEvents others = OtherEvents::kKeep;
  std::optional<std::string> hint;
};

EventPlan plan_events() {
  EventPlan plan;
  std::optional<std::string> claude = find_claude_binary();
  std::optional<CliVersion> version;
  std::string problem = "no claude executable found";
  if (claude) {
    auto read = read_cli_version(*claude);
    if (read) {
      version = *read;
    } else {
      problem = fmt::format("`{} --version`: {}", *claude, read.error().message);
    }
  }
  plan.events = hook_events_for(version);
  if (!version) {
    plan.hint = fmt::format(
        "Could not tell the version of claude ({}); registered only the hook "
        "events every 2.x knows. Run `vorda-rc install` again once `claude "
        "--version` works.",
        problem);
  } else {
    // Entries for events this version does not know would make an older
    // assistant ignore the whole file, so they go.
    plan.others = OtherEvents::kRemove;
    if (plan.events.empty()) {
      plan.hint = fmt::format(
          "claude {} is older than 2.0 and knows none of the hook events "
          "used here; activity hooks not registered. Update claude and run "
          "`vorda-rc install` again.",
          version->text());
    }
  }
  return plan;
}

// Reads and checks the settings and works out the new hook entries, before
// install writes anything; holds the settings lock until committed.
struct HookRegistration {
  EventPlan plan;
  std::string command;
  std::optional<SettingsUpdate> update;  // unset when nothing is to be done
};

Status prepare_hooks(const fs::path& home, const fs::path& program,
                     HookRegistration& registration) {
  registration.plan = plan_events();
  if (registration.plan.events.empty()) return {};
  auto lock = settings_lock_path();
  if (!lock) return lock.error();
  registration.command = hook_command_line(program.string());
  auto update = prepare_settings_change(
      claude_settings_path(home.string()), *lock,
      [&registration](nlohmann::ordered_json& document) {
        return add_vorda_hooks(document, registration.command,
                               registration.plan.events,
                               registration.plan.others);
      });
  if (!update) {
    print_error(fmt::format("activity hooks not registered: {}",
                            described(update.error())));
    print_hint(
        "Fix the file and run `vorda-rc install` again, or run `vorda-rc "
        "install --no-hooks` to do without session activity from hooks.");
    return Error("settings not updated");
  }
  registration.update.emplace(std::move(*update));
  return {};
}

// Writes the prepared settings and says what it did.
Status commit_hooks(HookRegistration& registration) {
  if (registration.plan.hint) print_hint(*registration.plan.hint);
  if (!registration.update) return {};
  auto report = registration.update->commit();
  registration.update.reset();  // releases the lock
  if (!report) {
    print_error(fmt::format("activity hooks not registered: {}",
                            described(report.error())));
    print_hint("Run `vorda-rc install` again.");
    return Error("settings not updated");
  }
  const HookChange& c = report->change;
  const std::string& command = registration.command;
  if (c.added > 0) {
    print_ok(fmt::format("activity hooks registered in {}: `{}` on {} event(s)",
                         report->path, command, c.added));
  } else if (c.updated > 0) {
    print_ok(fmt::format("activity hooks in {} now run `{}`", report->path,
                         command));
  } else if (c.removed > 0) {
    print_ok(fmt::format(
        "activity hooks in {}: took out {} entry(ies) the installed claude "
        "cannot use",
        report->path, c.removed));
  } else {
    print_ok(
        fmt::format("activity hooks already registered in {}", report->path));
  }
  if (report->all_hooks_disabled) {
    print_hint(fmt::format(
        "{} sets \"disableAllHooks\": true, so claude runs no hooks and "
        "session activity comes from transcripts and panes only; remove that "
        "setting to get activity from hooks.",
        report->path));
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
// is not an object (unreadable, not JSON, an array, a number, nested too
// deeply to handle…) holds no settings worth keeping, so it is replaced by
// a fresh object.
std::string switched_off_watchdog_config(const std::string& text) {
  nlohmann::json config = nlohmann::json::object();
  if (check_json_depth(text).ok()) {
    try {
      nlohmann::json parsed = nlohmann::json::parse(text);
      if (parsed.is_object()) config = std::move(parsed);
    } catch (const std::exception&) {
      // Treated like a missing file.
    }
  }
  config["enabled"] = false;
  config["autoStart"] = false;
  return config.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The file sits in /tmp, where any user can create it first: a link there
// would have this command write wherever it points (~/.bashrc), and another
// user's file is not this user's launcher's. So the file is opened without
// following a link (created exclusively when missing), and changed in place
// through that descriptor only when it is a regular file of ours with no
// other name. Those refusals are errors; failures to read or write an
// acceptable file are ignored, as they always were.
Status switch_off_squad_watchdog(const std::string& path) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  Fd fd(::open(path.c_str(), kFlags));
  if (!fd.valid() && errno == ENOENT) {
    fd.reset(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
  }
  if (!fd.valid()) {
    const int err = errno;
    struct stat info {};
    if (err == ELOOP || (::lstat(path.c_str(), &info) == 0 &&
                         S_ISLNK(info.st_mode))) {
      return Error(fmt::format("{} is a symbolic link; it was left alone",
                               path));
    }
    if (::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
      return Error(fmt::format(
          "{} belongs to another user (uid {}); it was left alone", path,
          info.st_uid));
    }
    return {};  // cannot be written: ignored
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return {};
  if (!S_ISREG(info.st_mode)) {
    return Error(
        fmt::format("{} is not a regular file; it was left alone", path));
  }
  if (info.st_uid != ::geteuid()) {
    return Error(fmt::format(
        "{} belongs to another user (uid {}); it was left alone", path,
        info.st_uid));
  }
  if (info.st_nlink != 1) {
    return Error(fmt::format(
        "{} has {} names (hard links); it was left alone", path,
        info.st_nlink));
  }
  constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
  auto text = read_all(fd.get(), kMaxConfigBytes);
  const std::string config =
      switched_off_watchdog_config(text ? *text : std::string());
  if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return {};
  }
  (void)write_all(fd.get(), config);
  return {};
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

  auto executable = plan_executable(home);
  if (!executable) return executable.error();

  // The settings are read and checked first: a file that is refused leaves
  // nothing half installed.
  HookRegistration hooks;
  if (!args.no_hooks) {
    if (auto prepared = prepare_hooks(home, executable->program, hooks);
        !prepared) {
      return prepared;
    }
  }

  if (auto installed = install_executable(*executable); !installed) {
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

  if (!args.no_hooks) {
    if (auto registered = commit_hooks(hooks); !registered) return registered;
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
  if (auto switched = switch_off_squad_watchdog(watchdog_file); !switched) {
    print_error(switched.error().message);
    print_hint(
        "Another user may have put it there. Remove it and run `vorda-rc "
        "disable-qx-squad` again.");
    return Error("watchdog file refused");
  }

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
