/*
 * Reads what a git work tree holds beyond its HEAD and renders it for the API.
 * read_work_tree_changes runs `git status --porcelain=v2` at the tree's top. When any tracked file
 * changed, it runs `git diff --numstat` against the base from diff_base and copies each file's
 * line counts in by path. Untracked files get their lines counted separately. changes_to_json and
 * changes_column only read the resulting WorkTreeChanges. A directory that is missing or outside a
 * work tree yields {git = false} rather than an error.
 */
#include "changes/changes.h"

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "changes/git_command.h"
#include "changes/porcelain.h"
#include "changes/untracked_file.h"
#include "changes/work_tree.h"

namespace vorda {
namespace {

// A status of a tree with a huge untracked directory can run to megabytes;
// past this the answer is refused rather than held.
constexpr std::size_t kMaxStatusOutput = 16u << 20;

// What git says when asked about a directory outside any work tree (or
// inside a .git directory, which has no work tree either).
bool says_not_a_work_tree(const std::string& err) {
  return err.find("not a git repository") != std::string::npos ||
         err.find("must be run in a work tree") != std::string::npos;
}

// Trailing newlines of git's stderr are dropped so the detail ends cleanly; with no stderr at all
// the detail is the exit status, or -1 when the outcome carries no exit code.
Error git_failed(const char* what, const ProcessOutcome& outcome) {
  std::string detail = outcome.err;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
    detail.pop_back();
  }
  if (detail.empty()) detail = fmt::format("exit status {}", outcome.exit_code.value_or(-1));
  return Error(fmt::format("git {} failed", what), {detail});
}

}  // namespace

const char* file_status_name(FileStatus status) {
  switch (status) {
    case FileStatus::modified: return "modified";
    case FileStatus::added: return "added";
    case FileStatus::deleted: return "deleted";
    case FileStatus::renamed: return "renamed";
    case FileStatus::untracked: return "untracked";
  }
  // Reached only for a value outside the enumerators; it falls back to "modified" so every caller
  // gets a name.
  return "modified";
}

// Linear scan returning the first file whose path matches exactly, or nullptr when none does.
const ChangedFile* WorkTreeChanges::find(std::string_view path) const {
  for (const ChangedFile& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

Result<WorkTreeChanges> read_work_tree_changes(const std::string& dir) {
  WorkTreeChanges changes;
  // A missing directory, or one with no work tree top, returns the empty result with git still
  // false; neither is an error.
  if (!is_directory(dir)) return changes;
  // Run at the top of the work tree, so that every path (status, numstat,
  // the untracked files read here) is relative to the same place.
  const std::optional<std::string> top = work_tree_top(dir);
  if (!top) return changes;
  const std::string& cwd = *top;

  auto status = run_git(cwd,
                        {"status", "--porcelain=v2", "--branch", "-z",
                         "--untracked-files=all"},
                        kMaxStatusOutput);
  if (!status) return status.error();
  if (!status->success()) {
    // A status that fails only because the directory is not in a work tree also gives git false;
    // any other failure becomes an error.
    if (says_not_a_work_tree(status->err)) return changes;
    return git_failed("status", *status);
  }
  // out_cut means the output passed kMaxStatusOutput; the list would be partial, so nothing is
  // parsed.
  if (status->out_cut) return Error(ErrorKind::too_large, "git status answered too much");
  auto report = parse_status_v2(status->out);
  if (!report) return report.error();

  changes.git = true;
  changes.top = cwd;
  changes.branch = std::move(report->branch);
  changes.head = std::move(report->head);
  changes.upstream = std::move(report->upstream);
  changes.ahead = report->ahead;
  changes.behind = report->behind;
  changes.files = std::move(report->files);

  // The numstat run is skipped when every changed file is untracked, because `git diff` against a
  // commit does not list untracked files.
  bool tracked_changes = false;
  for (const ChangedFile& f : changes.files) {
    tracked_changes = tracked_changes || f.status != FileStatus::untracked;
  }
  if (tracked_changes) {
    auto base = diff_base(cwd, changes.head.has_value());
    if (!base) return base.error();
    auto numstat = run_git(cwd, {"diff", "--numstat", "-z", "--no-ext-diff",
                                 "--no-textconv", "-M", *base, "--"},
                           kMaxStatusOutput);
    if (!numstat) return numstat.error();
    if (!numstat->success()) return git_failed("diff --numstat", *numstat);
    auto entries = parse_numstat(numstat->out);
    if (!entries) return entries.error();
    // by_path holds views and pointers into `entries`, which lives until the end of this block. A
    // changed file missing from the numstat keeps zero counts and binary false.
    std::map<std::string_view, const NumstatEntry*> by_path;
    for (const NumstatEntry& e : *entries) by_path[e.path] = &e;
    for (ChangedFile& f : changes.files) {
      auto it = by_path.find(f.path);
      if (it == by_path.end()) continue;
      f.binary = it->second->binary;
      f.added = it->second->added;
      f.removed = it->second->removed;
    }
  }
  // Untracked files have no numstat entry, so their lines are counted here, relative to the same
  // top directory.
  count_untracked_lines(cwd, changes.files);
  return changes;
}

nlohmann::json changes_to_json(const WorkTreeChanges& changes, bool with_files) {
  // Outside a work tree the object is only {"git": false}, with no totals.
  if (!changes.git) return {{"git", false}};
  nlohmann::json out = {
      {"git", true},
      {"branch", changes.branch ? nlohmann::json(*changes.branch) : nlohmann::json()},
      {"head", changes.head ? nlohmann::json(changes.head->substr(0, 7)) : nlohmann::json()}};
  if (changes.upstream) {
    out["upstream"] = *changes.upstream;
    // ahead and behind are written only when there is an upstream and both counts are set.
    if (changes.ahead && changes.behind) {
      out["ahead"] = *changes.ahead;
      out["behind"] = *changes.behind;
    }
  }
  // Totals are summed even when the file list is left out, so the summary and the full body report
  // the same numbers.
  std::uint64_t added = 0, removed = 0;
  nlohmann::json files = nlohmann::json::array();
  for (const ChangedFile& f : changes.files) {
    added += f.added;
    removed += f.removed;
    if (!with_files) continue;
    nlohmann::json file = {{"path", f.path},
                           {"status", file_status_name(f.status)},
                           {"added", f.added},
                           {"removed", f.removed}};
    if (f.old_path) file["old_path"] = *f.old_path;
    if (f.binary) file["binary"] = true;
    files.push_back(std::move(file));
  }
  if (with_files) out["files"] = std::move(files);
  out["totals"] = {{"files", changes.files.size()}, {"added", added}, {"removed", removed}};
  return out;
}

std::string changes_column(const WorkTreeChanges& changes) {
  if (!changes.git) return "";
  std::uint64_t added = 0, removed = 0;
  for (const ChangedFile& f : changes.files) {
    added += f.added;
    removed += f.removed;
  }
  const std::size_t n = changes.files.size();
  // Example: one file with 3 added and 0 removed lines gives "1 file +3 −0"; 2 files give "2 files
  // …".
  return fmt::format("{} {} +{} \u2212{}", n, n == 1 ? "file" : "files", added, removed);
}

}  // namespace vorda
