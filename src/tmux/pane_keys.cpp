/*
 * Matches a key exactly, case included, against the allow-list. The ten names give non-literal
 * PaneKeys, and the one-byte digits, y and n give literal ones; anything else gives an Error
 * quoting the key.
 */
#include "tmux/pane_keys.h"

#include <array>

#include <fmt/format.h>

#include "text_util.h"

namespace vorda {

namespace {

constexpr std::array<std::string_view, 10> kNamedKeys = {
    "Enter", "Escape", "Up",  "Down",  "Left",
    "Right", "Tab",    "BTab", "Space", "BSpace"};

}  // namespace

Result<PaneKey> check_pane_key(std::string_view key) {
  for (std::string_view named : kNamedKeys) {
    if (key == named) return PaneKey{std::string(key), false};
  }
  if (key.size() == 1 &&
      ((key[0] >= '0' && key[0] <= '9') || key[0] == 'y' || key[0] == 'n')) {
    return PaneKey{std::string(key), true};
  }
  return Error(fmt::format("key not allowed: {}", debug_quoted(key)));
}

}  // namespace vorda
