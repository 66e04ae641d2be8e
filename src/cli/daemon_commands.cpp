// The commands that act on the daemon or the workspace rather than on tmux:
// stop, open and input.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "console.h"
#include "process.h"
#include "server/pid_file.h"
#include "workspace/page_urls.h"
#include "workspace/workspace_tabs.h"
#include "text_util.h"

namespace vorda {

namespace {

// How long `stop` waits for the daemon to go: its own grace for answers
// still being worked on, and a margin.
constexpr auto kStopWait = std::chrono::seconds(8);

}  // namespace

Status cmd_stop() {
  auto pid = read_pid_file();
  if (!pid.ok()) return pid.error();
  auto holder = daemon_lock_holder();
  if (!holder.ok()) return holder.error();
  if (!pid->has_value()) {
    if (holder->has_value()) {
      // A daemon holds the lock but has written no pid file (yet).
      print_error("a daemon is starting or its pid file is gone; not "
                  "signalling anything");
      return Error("no pid to signal");
    }
    print_ok("no daemon was running");
    return {};
  }
  const std::uint32_t id = **pid;
  const auto target = static_cast<pid_t>(id);
  auto path = pid_file_path();
  const std::string file = path ? *path : std::string("daemon.pid");
  // A pid file outlives its daemon when the machine crashes, and pids are
  // reused: the pid is signalled only when it is this program and holds
  // the daemon's lock.
  const bool ours = id > 1 && runs_this_executable(target);
  const bool locked =
      holder->has_value() && (**holder == 0 || **holder == target);
  if (!ours || !locked) {
    std::error_code missing;
    const bool alive =
        std::filesystem::exists(fmt::format("/proc/{}", id), missing);
    print_error(fmt::format(
        "{} names pid {}, which is {}; not signalling it", file, id,
        !alive  ? "not running"
        : !ours ? "not a vorda-rc process"
                : "not the daemon holding the daemon lock"));
    print_hint(holder->has_value()
                   ? "The running daemon is another process; its pid file "
                     "was overwritten."
                   : "No daemon is running; remove the stale pid file if "
                     "it is in the way.");
    return Error("not the daemon");
  }
  if (::kill(target, SIGTERM) != 0) {
    print_error(fmt::format("failed to send SIGTERM to pid {}", id));
    return os_error("kill failed", errno);
  }
  // The daemon finishes what it is answering, removes its pid file and
  // exits; its lock goes with the process.
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  for (;;) {
    auto still = daemon_lock_holder();
    if (still.ok() && !still->has_value()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      print_error(fmt::format("sent SIGTERM to pid {}, but it has not exited "
                              "within {} s",
                              id, kStopWait.count()));
      return Error("daemon did not exit");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  print_ok(fmt::format("sent SIGTERM to pid {}; the daemon has stopped", id));
  return {};
}

Status cmd_open(const OpenArgs& args) {
  const std::string url = management_page_url(args.port);
  auto panel = open_workspace_tab(args.display_name, url);
  if (!panel.ok()) {
    print_error("could not open tab: " + panel.error().message);
    print_hint(
        "Make sure vorda-cli is on PATH and Halvane has at least one "
        "non-VSCode pane.");
    return panel.error();
  }
  print_ok(fmt::format("opened Halvane tab \"{}\" → {} (panel {})",
                       args.display_name, url, *panel));
  return {};
}

Status cmd_input(const InputArgs& args) {
  // Keys "text" < "tmux_name": the sorted object is the wanted order.
  const nlohmann::json body_value = {{"text", args.text},
                                     {"tmux_name", args.target}};
  const std::string body =
      body_value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string url =
      fmt::format("http://127.0.0.1:{}/api/test/queue_input", args.port);
  auto run = run_capture({"curl", "-s", "-m", "5", "-X", "POST", "-H",
                          "Content-Type: application/json", "-d", body, url});
  if (!run.ok()) return run.error();
  if (!run->success()) {
    print_error("curl failed: " + std::string(trim(utf8_lossy(run->err))));
    return Error("queue_input call failed");
  }
  const std::string response = std::string(trim(utf8_lossy(run->out)));
  if (response.find("\"ok\":true") != std::string::npos) {
    print_ok(fmt::format("queued for {}: {}", args.target,
                         debug_quoted(args.text)));
    return {};
  }
  print_error("daemon error: " + response);
  return Error("queue_input rejected");
}

}  // namespace vorda
