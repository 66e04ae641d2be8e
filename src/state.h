// The state file $HOME/.vorda-rc/state.json: its records, loading, saving and
// the locked load-change-save cycle that every writer goes through.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.h"
#include "timestamp.h"

namespace vorda {

struct Session {
  std::string tmux_name;
  std::string label;
  std::string label_slug;
  Timestamp created_at;
  Timestamp last_activity;
  bool keepalive = false;
  std::optional<std::string> rc_url;
  std::uint64_t last_pane_size = 0;
  std::string mode = "rc";
  std::optional<std::string> transcript_uuid;
  std::optional<std::vector<std::string>> pre_spawn_jsonls;
  // The directory the assistant was started in; a resume or a keepalive
  // restart starts it there again. Unset in records older than the field.
  std::optional<std::string> cwd;
};

struct State {
  std::vector<Session> sessions;
  // When `disable-qx-squad` last switched the older launcher's sessions off;
  // unset until it has run.
  std::optional<Timestamp> qx_squad_disabled_at;
  // Transcript uuid to the bridge session id ("cse_…") of the assistant
  // process writing it, as the watchdog's /proc scan found them; the thread
  // list shows the web link from it.
  std::map<std::string, std::string> threads_cse;
};

// $HOME/.vorda-rc (not created).
Result<std::string> state_dir();
Result<std::string> state_file_path();

// A missing or unexaminable file loads as an empty State.
Result<State> load_state();
Status save_state(const State& state);

// Runs one load-change-save cycle under an exclusive lock (a flock on
// state.lock beside state.json, plus an in-process mutex), so concurrent
// writers in any process never lose each other's changes. `change` returns
// false to skip the save (nothing changed). A load error is returned and the
// file is left alone.
Status update_state(const std::function<bool(State&)>& change);

bool session_matches(const Session& session, const std::string& target);
// First session whose tmux_name or label_slug equals target.
Session* find_session(State& state, const std::string& target);
const Session* find_session(const State& state, const std::string& target);
// Appends `session` to the stored list in one locked cycle.
Status record_session(const Session& session);

// A record for a session started just now: created and last active now,
// no pane seen yet, no URL, no transcript.
Session new_session_record(const std::string& tmux_name,
                           const std::string& label,
                           const std::string& label_slug, bool keepalive,
                           const std::string& mode);
// Removes the sessions `doomed` picks, keeping the others in order, and
// returns the tmux names of those removed, in order.
std::vector<std::string> remove_sessions_if(
    State& state, const std::function<bool(const Session&)>& doomed);

// Whole minutes from last_activity to now, truncated toward zero.
long long idle_minutes(const Session& session, const Timestamp& now);

// The record as JSON in declaration order (the state file's form).
nlohmann::ordered_json session_to_ordered_json(const Session& session);
// The record as a JSON object with keys in ascending order (API answers).
nlohmann::json session_to_json(const Session& session);
// The exact text save_state writes (two-space indent, no final newline).
std::string serialize_state(const State& state);
// Parses state-file text; the error is the JSON reader's message with
// " at line {} column {}".
Result<State> parse_state(std::string_view text);

}  // namespace vorda
