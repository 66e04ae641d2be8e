#include "tmux/launch.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "process.h"
#include "text_util.h"
#include "tmux/tmux.h"

namespace vorda {

const std::string_view ENV_SCRUB_PREFIX =
    "unset CLAUDECODE CLAUDE_CODE_ENTRYPOINT CLAUDE_CODE_EXECPATH AI_AGENT "
    "CLAUDE_AGENT_SDK_VERSION CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING; ";
const std::string_view RC_URL_APP_DOMAIN = "claude.ai";
const std::string_view RC_URL_MAKER_DOMAIN = "anthropic.com";
const std::string_view CLAUDE_INSTALL_SCRIPT_URL =
    "https://claude.ai/install.sh";

namespace {

// Runs one `sh -c` line and returns its trimmed standard output, or nothing
// when it printed nothing or sh could not be started.
std::optional<std::string> first_output_of_shell(const std::string& line) {
  ProcessSpec job;
  job.argv = {"sh", "-c", line};
  job.stdout_mode = StreamMode::kCapture;
  job.stderr_mode = StreamMode::kNull;
  auto outcome = run_process(job);
  if (!outcome.ok()) return std::nullopt;
  std::string text(trim(utf8_lossy(outcome->out)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::string label_export(const std::string& label) {
  return fmt::format("export VORDA_RC_LABEL={}; ", shell_quote(label));
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::optional<std::string> which_command(const std::string& name) {
  // Callers pass fixed names only, so the name goes in unquoted.
  return first_output_of_shell(fmt::format("command -v {} 2>/dev/null", name));
}

std::optional<std::string> find_claude_binary() {
  if (auto on_path = first_output_of_shell("command -v claude 2>/dev/null")) {
    return on_path;
  }
  // The newest code-server extension copy: `ls -td` sorts the matched paths
  // by modification time, so a freshly updated extension wins over a higher
  // version number.
  return first_output_of_shell(
      "ls -td /home/vorda/.local/share/code-server/extensions/"
      "anthropic.claude-code-*/resources/native-binary/claude 2>/dev/null | "
      "head -1");
}

std::string rc_launch_command(const std::string& claude_path,
                              const std::string& tmux_name,
                              const std::string& label) {
  return fmt::format(
      "{}{}{} remote-control --permission-mode bypassPermissions --name {}",
      ENV_SCRUB_PREFIX, label_export(label), shell_quote(claude_path),
      shell_quote(tmux_name));
}

Status spawn_rc_session(const std::string& tmux_name,
                        const std::string& claude_path, const std::string& cwd,
                        const std::string& label) {
  return tmux_new_session(tmux_name, cwd,
                          rc_launch_command(claude_path, tmux_name, label));
}

std::string interactive_launch_command(const std::string& claude_path,
                                       const std::string& label) {
  return fmt::format("{}{}{} --permission-mode bypassPermissions -n {}",
                     ENV_SCRUB_PREFIX, label_export(label),
                     shell_quote(claude_path), shell_quote(label));
}

std::optional<std::string> extract_rc_url(std::string_view pane_text) {
  static const RE2 url_pattern(R"((https?://[A-Za-z0-9._/\-?=&%#:]+))");
  re2::StringPiece input(pane_text.data(), pane_text.size());
  re2::StringPiece match;
  std::optional<std::string> last;
  while (RE2::FindAndConsume(&input, url_pattern, &match)) {
    std::string_view candidate(match.data(), match.size());
    if (candidate.find(RC_URL_APP_DOMAIN) != std::string_view::npos ||
        candidate.find(RC_URL_MAKER_DOMAIN) != std::string_view::npos) {
      last = std::string(candidate);
    }
  }
  return last;
}

}  // namespace vorda
