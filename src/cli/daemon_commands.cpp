// The commands that act on the daemon or the workspace rather than on tmux:
// stop, open and input.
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

Status cmd_stop() {
  auto pid = read_pid_file();
  if (!pid.ok()) return pid.error();
  if (!pid->has_value()) {
    print_ok("no daemon was running");
    return {};
  }
  const std::uint32_t id = **pid;
  ProcessSpec job;
  job.argv = {"kill", "-TERM", std::to_string(id)};
  job.stdin_mode = StreamMode::kInherit;
  job.stdout_mode = StreamMode::kInherit;
  job.stderr_mode = StreamMode::kInherit;
  auto run = run_process(job);
  if (!run.ok()) return run.error();
  if (!run->success()) {
    print_error(fmt::format("failed to send SIGTERM to pid {}", id));
    return Error("kill failed");
  }
  // The daemon dies at once on SIGTERM and cannot remove the file itself.
  (void)remove_pid_file();
  print_ok(fmt::format("sent SIGTERM to pid {}", id));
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
