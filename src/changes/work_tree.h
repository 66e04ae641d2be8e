// Where a directory's git work tree starts, found without running git, and
// the revision its changes are measured against.
#pragma once

#include <optional>
#include <string>

#include "error.h"

namespace vorda {

bool is_directory(const std::string& path);

// The nearest directory at or above `dir` that holds a `.git` entry (a
// directory, or the file a linked worktree or submodule has); nullopt when
// there is none, so a directory outside any repository costs no git run.
std::optional<std::string> work_tree_top(const std::string& dir);

// "HEAD", or in a repository without commits the empty tree's hash (asked
// of git, since it differs between SHA-1 and SHA-256 repositories).
Result<std::string> diff_base(const std::string& top, bool has_head);

}  // namespace vorda
