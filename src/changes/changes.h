// What a working tree holds that its HEAD does not: the branch, the
// upstream's distance, and each changed file with its line counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.h"

namespace vorda {

enum class FileStatus { modified, added, deleted, renamed, untracked };

// "modified", "added", ... as the API writes it.
const char* file_status_name(FileStatus status);

struct ChangedFile {
  std::string path;                     // relative to the work tree's top
  std::optional<std::string> old_path;  // renamed files only
  FileStatus status = FileStatus::modified;
  bool binary = false;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
};

struct WorkTreeChanges {
  bool git = false;  // false: not inside a git work tree
  std::string top;   // the work tree's top directory, where git ran
  std::optional<std::string> branch;  // nullopt on a detached HEAD
  std::optional<std::string> head;    // full hash; nullopt before the first commit
  std::optional<std::string> upstream;
  std::optional<std::int64_t> ahead;  // both set only when the upstream exists
  std::optional<std::int64_t> behind;
  std::vector<ChangedFile> files;

  const ChangedFile* find(std::string_view path) const;
};

// Runs git in `cwd` (status, then diff --numstat against HEAD) and reads
// the answer. A directory that does not exist or is no git work tree gives
// {git = false}; a git that fails in a work tree, or runs out of time, is
// an error.
Result<WorkTreeChanges> read_work_tree_changes(const std::string& cwd);

// The API's object: git, branch, head (short), upstream/ahead/behind when
// there is an upstream, totals, and the `files` list when `with_files`.
nlohmann::json changes_to_json(const WorkTreeChanges& changes, bool with_files);

// "3 files +42 −7" (with a true minus sign), "" when not a git tree.
std::string changes_column(const WorkTreeChanges& changes);

}  // namespace vorda
