/*
 * Checks a request to press keys in a tmux session, then confirms that the state file records that
 * session and that tmux still has it, and only then sends the keys. The input checks (count,
 * allow-list, session name) return before the state or tmux is consulted. Refusals come back as
 * outcomes; a state file that cannot be read or a failed send-keys comes back as an error.
 */
#include "sessions/press_keys.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "state.h"
#include "tmux/pane_keys.h"
#include "tmux/tmux.h"
#include "tmux/tmux_args.h"

namespace vorda {

namespace {

// Builds a result that carries only an outcome and a reason; the reason stays empty for outcomes
// that need none.
KeysPressed outcome(KeysPressed::Outcome what, std::string refusal = {}) {
  KeysPressed result;
  result.outcome = what;
  result.refusal = std::move(refusal);
  return result;
}

}  // namespace

Result<KeysPressed> press_keys(const std::string& tmux_name,
                               const std::vector<std::string>& keys) {
  using Outcome = KeysPressed::Outcome;
  if (keys.empty()) return outcome(Outcome::kRefused, "keys cannot be empty");
  if (keys.size() > kMaxPaneKeys) {
    return outcome(Outcome::kRefused,
                   fmt::format("at most {} keys per request, got {}",
                               kMaxPaneKeys, keys.size()));
  }
  for (const std::string& key : keys) {
    if (auto allowed = check_pane_key(key); !allowed) {
      return outcome(Outcome::kRefused, allowed.error().message);
    }
  }
  if (Status valid = check_session_name(tmux_name); !valid) {
    return outcome(Outcome::kRefused, valid.error().message);
  }
  auto loaded = load_state();
  if (!loaded) return loaded.error();
  bool recorded = false;
  // Matches by exact tmux name only, unlike find_session, so a label slug is not accepted here.
  for (const Session& s : loaded->sessions) {
    recorded = recorded || s.tmux_name == tmux_name;
  }
  if (!recorded) return outcome(Outcome::kNotRecorded);
  if (!tmux_has_session(tmux_name)) return outcome(Outcome::kNoTmuxSession);
  // Logs the request before sending, so a send-keys failure still leaves a trace of what was
  // tried.
  fmt::print(stderr, "[keys] tmux={} keys={}\n", tmux_name,
             fmt::join(keys, " "));
  if (Status pressed = tmux_press_keys(tmux_name, keys); !pressed) {
    return pressed.error();
  }
  return outcome(Outcome::kPressed);
}

}  // namespace vorda
