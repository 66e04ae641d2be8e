// Untracked files, which `git diff HEAD` does not see: their line counts and
// their diff as a new file, read here rather than with one git run each.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "changes/changes.h"

namespace vorda {

// Fills `added` and `binary` of the untracked entries, reading regular files
// only (never following a link, never opening a FIFO). Git's rule for
// binary: a NUL byte in the first 8000 bytes. Files past a size limit, and
// everything after a total budget, keep a count of 0.
void count_untracked_lines(const std::string& top, std::vector<ChangedFile>& files);

// The diff of `path` (relative to `top`) as a new file, as `git diff
// --no-index /dev/null <path>` writes it minus the index line, appended to
// `out` until it holds `cap` bytes. False when the text was cut.
bool append_untracked_diff(const std::string& top, const std::string& path,
                           std::size_t cap, std::string& out);

}  // namespace vorda
