// Starting the assistant inside tmux and reading back its remote-control URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

extern const std::string_view ENV_SCRUB_PREFIX;
// The assistant web application's host.
extern const std::string_view RC_URL_APP_DOMAIN;  // "claude.ai"
extern const std::string_view kClaudeInstallScriptUrl;
// Set for every assistant this program starts, to its tmux session's name,
// so that the assistant's hook commands know which session they report on.
inline constexpr std::string_view kTmuxNameEnv = "VORDA_RC_TMUX_NAME";

std::string shell_quote(std::string_view text);
std::optional<std::string> which_command(const std::string& name);
std::optional<std::string> find_claude_binary();
Status spawn_rc_session(const std::string& tmux_name,
                        const std::string& claude_path,
                        const std::string& cwd, const std::string& label);
// The shell lines tmux runs in a new session. Both export the session's
// tmux name as VORDA_RC_TMUX_NAME and its label as VORDA_RC_LABEL.
std::string rc_launch_command(const std::string& claude_path,
                              const std::string& tmux_name,
                              const std::string& label);
std::string interactive_launch_command(const std::string& claude_path,
                                       const std::string& tmux_name,
                                       const std::string& label);
// The interactive line that takes up the conversation of transcript
// `transcript_uuid` again: `claude --resume <uuid> --permission-mode
// bypassPermissions -n <label>`, every argument quoted.
std::string resume_launch_command(const std::string& claude_path,
                                  const std::string& tmux_name,
                                  const std::string& label,
                                  const std::string& transcript_uuid);
// Starts the interactive assistant in a new tmux session: resuming
// `transcript_uuid` when given, else a fresh conversation.
Status spawn_interactive_session(
    const std::string& tmux_name, const std::string& claude_path,
    const std::string& cwd, const std::string& label,
    const std::optional<std::string>& transcript_uuid);
// A working directory asked for by a caller: an absolute path to an
// existing directory. Errors read "cwd must be an absolute path: …" and
// "cwd is not an existing directory: …".
Status check_session_cwd(const std::string& cwd);
// The last https URL on the assistant's host (RC_URL_APP_DOMAIN or a
// subdomain of it) in the pane text, or nothing.
std::optional<std::string> extract_rc_url(std::string_view pane_text);

}  // namespace vorda
