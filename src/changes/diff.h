// Unified diffs of a work tree against HEAD: one listed file's, or all of
// them, cut at a size a page can still show.
#pragma once

#include <cstddef>
#include <string>

#include "changes/changes.h"
#include "error.h"

namespace vorda {

inline constexpr std::size_t kDiffCap = 2u << 20;

struct DiffText {
  std::string text;
  bool truncated = false;  // cut at the cap
};

// `file` must be one of `changes.files`: its paths come from git.
Result<DiffText> file_diff(const WorkTreeChanges& changes, const ChangedFile& file,
                           std::size_t cap = kDiffCap);

// Every tracked change (git diff against HEAD), then each untracked file as
// a new one, in list order.
Result<DiffText> whole_diff(const WorkTreeChanges& changes, std::size_t cap = kDiffCap);

}  // namespace vorda
