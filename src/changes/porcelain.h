// Readers for the two machine formats git is asked for: `status
// --porcelain=v2 --branch -z` and `diff --numstat -z`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changes/changes.h"
#include "error.h"

namespace vorda {

struct StatusReport {
  std::optional<std::string> head;    // nullopt: "(initial)", no commit yet
  std::optional<std::string> branch;  // nullopt: "(detached)"
  std::optional<std::string> upstream;
  std::optional<std::int64_t> ahead;
  std::optional<std::int64_t> behind;
  // Status and paths only; line counts come from numstat.
  std::vector<ChangedFile> files;
};

// Fails on a record it cannot read rather than guessing at a path.
Result<StatusReport> parse_status_v2(std::string_view text);

struct NumstatEntry {
  std::string path;  // the new path for a rename
  bool binary = false;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
};

Result<std::vector<NumstatEntry>> parse_numstat(std::string_view text);

}  // namespace vorda
