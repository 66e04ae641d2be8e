#include "changes/git_command.h"

#include <utility>

namespace vorda {

std::vector<std::string> git_argv(const std::string& cwd,
                                  const std::vector<std::string>& args) {
  // core.fsmonitor names a program git would start on every status; a
  // repository's own config must not make the daemon run it. Paths stay
  // as raw UTF-8 (quotepath off) so that they match what the page sends.
  std::vector<std::string> argv = {"git",
                                   "--no-pager",
                                   "-c",
                                   "core.quotepath=off",
                                   "-c",
                                   "core.fsmonitor=false",
                                   "-c",
                                   "color.ui=false",
                                   "-C",
                                   cwd};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Result<ProcessOutcome> run_git(const std::string& cwd,
                               const std::vector<std::string>& args,
                               std::optional<std::size_t> max_output) {
  ProcessSpec job;
  job.argv = git_argv(cwd, args);
  job.cwd = cwd;
  job.timeout = kGitTimeout;
  job.max_output = max_output;
  // Reading must never take the index lock a session's own git may want,
  // nor stop to ask for anything.
  job.env = {{"GIT_OPTIONAL_LOCKS", "0"},
             {"GIT_PAGER", "cat"},
             {"PAGER", "cat"},
             {"GIT_EDITOR", "true"},
             {"GIT_TERMINAL_PROMPT", "0"},
             {"GIT_ASKPASS", "true"},
             {"SSH_ASKPASS", "true"},
             {"LC_ALL", "C"},
             // A daemon started from a git hook would otherwise point every
             // run at that hook's repository.
             {"GIT_DIR", std::nullopt},
             {"GIT_WORK_TREE", std::nullopt},
             {"GIT_INDEX_FILE", std::nullopt},
             {"GIT_OBJECT_DIRECTORY", std::nullopt},
             {"GIT_COMMON_DIR", std::nullopt}};
  auto outcome = run_process(job);
  if (!outcome) return Error::wrap("run git", outcome.error());
  return outcome;
}

}  // namespace vorda
