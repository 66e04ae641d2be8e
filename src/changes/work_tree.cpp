/*
 * Finds a work tree's top by walking up from a directory, and names the revision that diffs are
 * taken against.
 */
#include "changes/work_tree.h"

#include <sys/stat.h>

#include <filesystem>

#include "changes/git_command.h"

namespace vorda {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> work_tree_top(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical resolves links and dot parts in the existing prefix, so the walk climbs
  // through real parents.
  fs::path at = fs::weakly_canonical(fs::path(dir), ec);
  if (ec) return std::nullopt;
  while (true) {
    struct stat st {};
    if (::lstat((at / ".git").c_str(), &st) == 0) return at.string();
    // The root is its own parent, which ends the walk.
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
}

Result<std::string> diff_base(const std::string& top, bool has_head) {
  if (has_head) return std::string("HEAD");
  auto outcome = run_git(top, {"hash-object", "-t", "tree", "/dev/null"});
  if (!outcome) return outcome.error();
  std::string hash = outcome->out;
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  if (!outcome->success() || hash.empty()) {
    return Error("git hash-object of the empty tree failed", {outcome->err});
  }
  return hash;
}

}  // namespace vorda
