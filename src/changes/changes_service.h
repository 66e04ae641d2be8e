// The daemon's shared view of each session's working tree: git runs at most
// once per directory per two seconds, however many pages poll, and the
// answers are kept ready as JSON text.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "changes/changes.h"
#include "error.h"

namespace vorda {

// How long one look at a working tree is reused. Neither the index's nor
// HEAD's modification time moves when a tracked file is edited, so they
// cannot tell an unchanged tree: only a fresh status can.
inline constexpr std::chrono::seconds kChangesWindow{2};

struct ChangesSnapshot {
  WorkTreeChanges changes;
  std::string body;       // the full answer, with `files`, as JSON text
  nlohmann::json summary;  // the same without `files`, for session lists
};

// The snapshot of the work tree `dir` is in, through the cache.
Result<std::shared_ptr<const ChangesSnapshot>> cached_changes(const std::string& dir);

struct DiffAnswer {
  std::string body;  // {"path"?, "diff", "truncated", "note"?} as JSON text
};

// One listed file's diff (`path` must be in snapshot.changes.files; checked
// by the caller) or, with `path` empty, the whole diff; cached like the list.
Result<std::shared_ptr<const DiffAnswer>> cached_diff(const std::string& dir,
                                                      const ChangesSnapshot& snapshot,
                                                      const std::string& path);

// The list's summary (no `files`) for a session whose working directory is
// `cwd`, through the cache: {"git": false} without a directory, nothing when
// git failed (the caller leaves the field out).
std::optional<nlohmann::json> changes_summary(const std::optional<std::string>& cwd);

// The note a cut diff carries.
inline constexpr const char* kDiffCutNote = "diff cut at 2 MiB";

}  // namespace vorda
