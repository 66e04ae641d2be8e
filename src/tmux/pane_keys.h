// The keys a page may press in a session's pane: a short allow-list of
// tmux key names and single characters, so that no request can type free
// text (or a tmux command) through the key endpoint.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

// At most this many keys in one request.
inline constexpr std::size_t kMaxPaneKeys = 16;

struct PaneKey {
  std::string name;
  // Typed as the character itself (send-keys -l) rather than looked up as
  // a key name.
  bool literal = false;

  friend bool operator==(const PaneKey&, const PaneKey&) = default;
};

// Enter, Escape, Up, Down, Left, Right, Tab, BTab, Space and BSpace as
// tmux key names; the digits 0-9, y and n as literal characters. Anything
// else fails with "key not allowed: \"<key>\"".
Result<PaneKey> check_pane_key(std::string_view key);

}  // namespace vorda
