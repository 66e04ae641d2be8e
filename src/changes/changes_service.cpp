/*
 * Caches work tree answers per directory. The changes snapshot holds the compact JSON body with
 * files, the summary without files, and the parsed WorkTreeChanges. Diff answers are cached per
 * directory and path. Both caches are process-wide statics sharing kChangesWindow, bounded at 64
 * trees and 8 diffs. cached_diff needs a snapshot from cached_changes to know which paths are
 * valid.
 */
#include "changes/changes_service.h"

#include "changes/diff.h"
#include "changes/single_flight_cache.h"

namespace vorda {
namespace {

// Sessions share a few directories, and each entry is small.
constexpr std::size_t kMaxTrees = 64;
// A diff entry can hold up to 2 MiB of text (more once escaped as JSON).
constexpr std::size_t kMaxDiffs = 8;

// No indentation; invalid UTF-8 in paths or diff text is replaced instead of making dump throw.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SingleFlightCache<ChangesSnapshot>& tree_cache() {
  // Function-local static, built on the first call; C++ guarantees its initialisation runs once
  // even across threads.
  static SingleFlightCache<ChangesSnapshot> cache(kChangesWindow, kMaxTrees);
  return cache;
}

SingleFlightCache<DiffAnswer>& diff_cache() {
  static SingleFlightCache<DiffAnswer> cache(kChangesWindow, kMaxDiffs);
  return cache;
}

}  // namespace

Result<std::shared_ptr<const ChangesSnapshot>> cached_changes(const std::string& dir) {
  return tree_cache().get(dir, [&dir]() -> Result<ChangesSnapshot> {
    auto changes = read_work_tree_changes(dir);
    if (!changes) return changes.error();
    ChangesSnapshot snapshot;
    snapshot.body = compact(changes_to_json(*changes, true));
    snapshot.summary = changes_to_json(*changes, false);
    snapshot.changes = std::move(*changes);
    return snapshot;
  });
}

std::optional<nlohmann::json> changes_summary(const std::optional<std::string>& cwd) {
  // No cwd means no tree to ask, so git is false. A failed read gives nullopt, which callers can
  // tell apart from "not a repository".
  if (!cwd) return nlohmann::json{{"git", false}};
  auto snapshot = cached_changes(*cwd);
  if (!snapshot) return std::nullopt;
  return (*snapshot)->summary;
}

Result<std::shared_ptr<const DiffAnswer>> cached_diff(const std::string& dir,
                                                      const ChangesSnapshot& snapshot,
                                                      const std::string& path) {
  // A NUL cannot occur in a path, so the key cannot collide with another.
  std::string key = dir;
  // For example, dir "/w" and path "a.c" give the key "/w", a NUL, then "a.c".
  key += '\0';
  key += path;
  return diff_cache().get(key, [&]() -> Result<DiffAnswer> {
    // An empty path asks for the whole tree's diff; any other path must be one of the snapshot's
    // changed files.
    const ChangedFile* file = path.empty() ? nullptr : snapshot.changes.find(path);
    if (!path.empty() && file == nullptr) {
      return Error(ErrorKind::bad_input, "path is not one of the changed files");
    }
    auto diff = file ? file_diff(snapshot.changes, *file) : whole_diff(snapshot.changes);
    if (!diff) return diff.error();
    nlohmann::json answer = {{"diff", std::move(diff->text)}, {"truncated", diff->truncated}};
    if (file) answer["path"] = file->path;
    // A cut diff carries kDiffCutNote so the client can say the text is incomplete.
    if (diff->truncated) answer["note"] = kDiffCutNote;
    return DiffAnswer{compact(answer)};
  });
}

}  // namespace vorda
