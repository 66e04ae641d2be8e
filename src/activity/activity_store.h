// Where the hook command keeps each session's activity: one small JSON file
// per session, $HOME/.vorda-rc/activity/{tmux_name}.json, outside the state
// file so that a burst of tool events never waits on the state lock. Each
// write replaces the whole file, so a reader sees one complete record.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "activity/hook_activity.h"
#include "error.h"
#include "timestamp.h"

namespace vorda {

// $HOME/.vorda-rc/activity; the errors of state_dir.
Result<std::string> activity_dir();

// Whether `tmux_name` can name an activity file: a valid tmux session name
// (no '/', '.' or ':'; UTF-8; no control characters) of at most 200 bytes.
bool is_activity_name(std::string_view tmux_name);

// The stored record, or nothing when there is none or it cannot be read
// as one (a reader never fails on a bad file).
std::optional<HookActivity> read_hook_activity(const std::string& dir,
                                               const std::string& tmux_name);

// The same, relative to an open descriptor of the directory.
std::optional<HookActivity> read_hook_activity_at(int dir_fd,
                                                  const std::string& tmux_name);

// Replaces the session's record, making the directory when missing.
Status write_hook_activity(const std::string& dir, const std::string& tmux_name,
                           const HookActivity& record);

// The record as stored, and back (nothing when the text is not a record).
std::string hook_activity_to_text(const HookActivity& record);
std::optional<HookActivity> hook_activity_from_text(std::string_view text);

// Removes the records of sessions that are not in `recorded` and have seen
// no event for `max_age`: sessions killed long ago. A young record of an
// unrecorded session stays, since a new session's hooks fire before the
// session is recorded.
void prune_hook_activity(const std::string& dir,
                         const std::set<std::string>& recorded,
                         const Timestamp& now, std::chrono::hours max_age);

}  // namespace vorda
