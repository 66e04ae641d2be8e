// Changing a recorded session: its label, its keepalive mark, and its
// remote-control URL read again from the pane.
#pragma once

#include <optional>
#include <string>

#include "error.h"

namespace vorda {

// Which session a target names when one session's tmux name equals another
// one's label slug.
enum class TargetMatch {
  kFirstEither,    // the first session whose tmux name or slug is it
  kTmuxNameFirst,  // a tmux name match anywhere wins over a slug match
};

// The new slug, or nothing when no session matched.
Result<std::optional<std::string>> relabel_session(const std::string& target,
                                                   const std::string& label,
                                                   TargetMatch match);

// False when no session matched.
Result<bool> set_keepalive(const std::string& target, bool keepalive);

enum class UrlRefresh {
  kIfMissing,  // read the pane only when no URL is recorded yet
  kAlways,     // read the pane again; a URL found there replaces the old
};

struct SessionUrl {
  bool found = false;  // a session matched
  std::optional<std::string> rc_url;
};

// The session's remote-control URL after reading the pane as asked; the
// record is saved whenever a session matched.
Result<SessionUrl> refresh_rc_url(const std::string& target,
                                  UrlRefresh refresh);

}  // namespace vorda
