#include "changes/diff.h"

#include <fmt/format.h>

#include "changes/git_command.h"
#include "changes/untracked_file.h"
#include "changes/work_tree.h"

namespace vorda {
namespace {

// `git diff <base> [-- paths]`, its output held to `cap` bytes; git is
// asked for one byte more so that a diff of exactly `cap` is not "cut".
Result<DiffText> git_diff(const WorkTreeChanges& changes,
                          const std::vector<std::string>& paths, std::size_t cap) {
  auto base = diff_base(changes.top, changes.head.has_value());
  if (!base) return base.error();
  std::vector<std::string> args = {"diff", "--no-ext-diff", "--no-textconv",
                                   "--no-color", "-M", *base, "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto outcome = run_git(changes.top, args, cap + 1);
  if (!outcome) return outcome.error();
  DiffText diff;
  diff.truncated = outcome->out_cut;
  if (!outcome->success() && !diff.truncated) {
    return Error("git diff failed", {outcome->err.empty() ? std::string("no message") : outcome->err});
  }
  diff.text = std::move(outcome->out);
  if (diff.text.size() > cap) {
    diff.text.resize(cap);
    diff.truncated = true;
  }
  return diff;
}

}  // namespace

Result<DiffText> file_diff(const WorkTreeChanges& changes, const ChangedFile& file,
                           std::size_t cap) {
  if (file.status == FileStatus::untracked) {
    DiffText diff;
    diff.truncated = !append_untracked_diff(changes.top, file.path, cap, diff.text);
    return diff;
  }
  // A rename shows as one only when both of its paths are asked for.
  std::vector<std::string> paths = {file.path};
  if (file.old_path) paths.push_back(*file.old_path);
  return git_diff(changes, paths, cap);
}

Result<DiffText> whole_diff(const WorkTreeChanges& changes, std::size_t cap) {
  DiffText diff;
  bool tracked = false;
  for (const ChangedFile& f : changes.files) {
    tracked = tracked || f.status != FileStatus::untracked;
  }
  if (tracked) {
    auto tracked_diff = git_diff(changes, {}, cap);
    if (!tracked_diff) return tracked_diff.error();
    diff = std::move(*tracked_diff);
  }
  for (const ChangedFile& f : changes.files) {
    if (diff.truncated) break;
    if (f.status != FileStatus::untracked) continue;
    diff.truncated = !append_untracked_diff(changes.top, f.path, cap, diff.text);
  }
  return diff;
}

}  // namespace vorda
