#include "tmux/launch.h"

#include <sys/stat.h>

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
const std::string_view kClaudeInstallScriptUrl =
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

// Whether a host written in a URL is the assistant's own: RC_URL_APP_DOMAIN
// itself or a name under it. Compared without regard to case, as hosts are;
// anything but letters, digits, '-' and non-empty dot-separated labels is
// refused, so an escape cannot smuggle a different host past the suffix test.
bool is_app_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  std::string lower;
  char previous = '.';
  for (char c : host) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed || (c == '.' && previous == '.')) return false;
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    previous = c;
  }
  const std::string suffix = fmt::format(".{}", RC_URL_APP_DOMAIN);
  return lower == RC_URL_APP_DOMAIN || lower.ends_with(suffix);
}

// Whether `url` is an https URL on the assistant's host. The pattern's
// character class has no '@', so a URL never carries user information here.
bool is_app_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host.size() < authority.size()) {
    std::string_view port = authority.substr(host.size() + 1);
    if (port.empty() || port.find_first_not_of("0123456789") !=
                            std::string_view::npos) {
      return false;
    }
  }
  return is_app_host(host);
}

std::string session_exports(const std::string& tmux_name,
                            const std::string& label) {
  return fmt::format("export VORDA_RC_LABEL={} {}={}; ", shell_quote(label),
                     kTmuxNameEnv, shell_quote(tmux_name));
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
      ENV_SCRUB_PREFIX, session_exports(tmux_name, label),
      shell_quote(claude_path), shell_quote(tmux_name));
}

Status spawn_rc_session(const std::string& tmux_name,
                        const std::string& claude_path, const std::string& cwd,
                        const std::string& label) {
  return tmux_new_session(tmux_name, cwd,
                          rc_launch_command(claude_path, tmux_name, label));
}

std::string interactive_launch_command(const std::string& claude_path,
                                       const std::string& tmux_name,
                                       const std::string& label) {
  return fmt::format("{}{}{} --permission-mode bypassPermissions -n {}",
                     ENV_SCRUB_PREFIX, session_exports(tmux_name, label),
                     shell_quote(claude_path), shell_quote(label));
}

std::string resume_launch_command(const std::string& claude_path,
                                  const std::string& tmux_name,
                                  const std::string& label,
                                  const std::string& transcript_uuid) {
  return fmt::format(
      "{}{}{} --resume {} --permission-mode bypassPermissions -n {}",
      ENV_SCRUB_PREFIX, session_exports(tmux_name, label),
      shell_quote(claude_path), shell_quote(transcript_uuid),
      shell_quote(label));
}

Status spawn_interactive_session(
    const std::string& tmux_name, const std::string& claude_path,
    const std::string& cwd, const std::string& label,
    const std::optional<std::string>& transcript_uuid) {
  return tmux_new_session(
      tmux_name, cwd,
      transcript_uuid ? resume_launch_command(claude_path, tmux_name, label,
                                              *transcript_uuid)
                      : interactive_launch_command(claude_path, tmux_name,
                                                   label));
}

Status check_session_cwd(const std::string& cwd) {
  if (!cwd.starts_with('/')) {
    return Error(fmt::format("cwd must be an absolute path: {}",
                             debug_quoted(cwd)));
  }
  // A NUL would cut the path short before the check.
  struct stat st {};
  if (cwd.find('\0') != std::string::npos || ::stat(cwd.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return Error(fmt::format("cwd is not an existing directory: {}",
                             debug_quoted(cwd)));
  }
  return {};
}

std::optional<std::string> extract_rc_url(std::string_view pane_text) {
  static const RE2 url_pattern(R"((https?://[A-Za-z0-9._/\-?=&%#:]+))");
  re2::StringPiece input(pane_text.data(), pane_text.size());
  re2::StringPiece match;
  std::optional<std::string> last;
  while (RE2::FindAndConsume(&input, url_pattern, &match)) {
    std::string_view candidate(match.data(), match.size());
    // A URL merely mentioning the host ("claude.ai.evil.example",
    // "evil.example/claude.ai") must not reach the QR code or the link.
    if (is_app_url(candidate)) last = std::string(candidate);
  }
  return last;
}

}  // namespace vorda
