// Runs the git command line read-only in a working directory: no pager, no
// editor, no credential prompt, no optional locks, and a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "process.h"

namespace vorda {

// How long one git run may take before it is killed. A status of a large
// tree takes well under a second; a hung network file system must not hold
// a worker for ever.
inline constexpr std::chrono::seconds kGitTimeout{10};

// Runs `git <args>` in `cwd` and returns its outcome whatever the exit
// status; fails only when git cannot be started or runs out of time.
// `max_output` caps the captured standard output (ProcessSpec::max_output).
Result<ProcessOutcome> run_git(const std::string& cwd,
                               const std::vector<std::string>& args,
                               std::optional<std::size_t> max_output = {});

// The argument vector run_git hands to the process module, for tests.
std::vector<std::string> git_argv(const std::string& cwd,
                                  const std::vector<std::string>& args);

}  // namespace vorda
