// Label slugs, the repository name and unique tmux session names.
#pragma once

#include <string>
#include <string_view>

#include "timestamp.h"

namespace vorda {

std::string slugify_label(std::string_view label);
// From VSCODE_PROXY_URI, read at every call; "vorda" as the fallback.
std::string repo_name();

struct TmuxName {
  std::string name;  // "{repo}-{slug}-{MMDD}-{4 hex}"
  std::string slug;
};
TmuxName make_tmux_name(std::string_view repo, std::string_view label);
// The same with an explicit clock reading (for tests).
TmuxName make_tmux_name_at(std::string_view repo, std::string_view label,
                           const Timestamp& now);

}  // namespace vorda
