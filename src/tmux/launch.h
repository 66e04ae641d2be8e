// Starting the assistant inside tmux and reading back its remote-control URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

extern const std::string_view ENV_SCRUB_PREFIX;
// The assistant web application's host and the maker's domain.
extern const std::string_view RC_URL_APP_DOMAIN;    // "claude.ai"
extern const std::string_view RC_URL_MAKER_DOMAIN;  // "anthropic.com"
extern const std::string_view CLAUDE_INSTALL_SCRIPT_URL;

std::string shell_quote(std::string_view text);
std::optional<std::string> which_command(const std::string& name);
std::optional<std::string> find_claude_binary();
Status spawn_rc_session(const std::string& tmux_name,
                        const std::string& claude_path,
                        const std::string& cwd, const std::string& label);
std::string rc_launch_command(const std::string& claude_path,
                              const std::string& tmux_name,
                              const std::string& label);
std::string interactive_launch_command(const std::string& claude_path,
                                       const std::string& label);
std::optional<std::string> extract_rc_url(std::string_view pane_text);

}  // namespace vorda
