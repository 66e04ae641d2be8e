// Real repositories made by each test with the git command line, read back
// and compared with what git itself counts.
#include "changes/changes.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "changes/diff.h"
#include "changes/git_command.h"
#include "process.h"
#include "test_support.h"

namespace vorda {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScopedHome;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// A private HOME and no system config, so the user's settings (diff
// drivers, rename limits, hooks) cannot change what git prints.
class Git : public ::testing::Test {
 protected:
  ScopedHome home_;
  ScopedEnv nosystem_{"GIT_CONFIG_NOSYSTEM", "1"};
  // Fixed author and committer identities let `git commit` work under the empty HOME without
  // taking one from any config file.
  ScopedEnv an_{"GIT_AUTHOR_NAME", "Test"};
  ScopedEnv ae_{"GIT_AUTHOR_EMAIL", "test@example.invalid"};
  ScopedEnv cn_{"GIT_COMMITTER_NAME", "Test"};
  ScopedEnv ce_{"GIT_COMMITTER_EMAIL", "test@example.invalid"};
  // Declared last, so it is destroyed first, while the environment guards above are still in
  // force.
  TempDir dir_{"vorda-git"};

  // With no argument it gives the test's directory itself; path("src/a.cpp") gives that directory
  // joined with "src/a.cpp".
  std::string path(const std::string& rel = "") const {
    return rel.empty() ? dir_.path().string() : (dir_.path() / rel).string();
  }

  // Runs git in `where` and returns its standard output; a failure fails
  // the test with git's message. Exit status 1 is allowed for `diff
  // --no-index`, whose 1 means "differs".
  std::string git(const std::vector<std::string>& args, const std::string& where = "") {
    ProcessSpec job;
    // -C picks the repository without changing the test process's own working directory.
    job.argv = {"git", "-C", where.empty() ? path() : where};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.timeout = std::chrono::seconds(20);
    auto outcome = run_process(job);
    if (!outcome) {
      ADD_FAILURE() << outcome.error().message;
      return "";
    }
    // The only --no-index callers pass it directly after `diff`, so checking args[1] finds them.
    const bool no_index = args.size() > 1 && args[1] == "--no-index";
    if (!outcome->success() && !(no_index && outcome->exit_code == 1)) {
      ADD_FAILURE() << "git " << args[0] << ": " << outcome->err;
    }
    return outcome->out;
  }

  // -b main fixes the branch name whatever init.defaultBranch says, since the tests compare
  // against "main".
  void init(const std::string& where = "") { git({"init", "-q", "-b", "main"}, where); }
  void commit_all(const std::string& message, const std::string& where = "") {
    // -A also stages deletions and new files, so each commit holds the tree exactly as written.
    git({"add", "-A"}, where);
    git({"commit", "-q", "-m", message}, where);
  }

  // git's own count for one path: "added\tremoved" from the first numstat
  // line, or "-\t-" for a binary file.
  std::string numstat_of(const std::vector<std::string>& args) {
    const std::string out = git(args);
    // For "3\t1\tsrc/a.cpp" the second tab is at index 3, giving "3\t1"; for empty output both
    // finds miss and the result is empty, so the comparison fails.
    const std::size_t second_tab = out.find('\t', out.find('\t') + 1);
    return out.substr(0, second_tab);
  }

  WorkTreeChanges read(const std::string& dir) {
    auto changes = read_work_tree_changes(dir);
    EXPECT_TRUE(changes.ok()) << (changes.ok() ? "" : changes.error().message);
    // On failure an empty value is returned so that the test can go on and report its other
    // expectations.
    return changes.ok() ? *changes : WorkTreeChanges{};
  }
};

std::string counts(const ChangedFile& f) {
  // Same form as numstat_of's result, so the two strings compare directly.
  if (f.binary) return "-\t-";
  return std::to_string(f.added) + "\t" + std::to_string(f.removed);
}

std::string lines(int n, const std::string& word) {
  std::string out;
  // lines(3, "new") gives "new0\nnew1\nnew2\n"; each line is distinct, so git's diff lines up the
  // old and new copies without ambiguity.
  for (int i = 0; i < n; ++i) out += word + std::to_string(i) + "\n";
  return out;
}

TEST_F(Git, EveryKindOfChangeWithGitsOwnCounts) {
  init();
  write_file(path("src/a.cpp"), lines(10, "line"));
  write_file(path("gone.txt"), lines(4, "gone"));
  write_file(path("old name.txt"), lines(20, "same"));
  write_file(path("logo.png"), std::string("\x89PNG\0\0\x01", 7));
  commit_all("first");

  // Changing "line3" to "LINE3" and adding two lines gives 3 added and 1 removed, the numbers
  // checked further down.
  std::string a = lines(10, "line");
  a.replace(a.find("line3"), 5, "LINE3");
  write_file(path("src/a.cpp"), a + "extra 1\nextra 2\n");
  fs::remove(path("gone.txt"));
  // Staged before reading, so its index entry starts with 'A' and it is listed as added, not
  // untracked.
  write_file(path("staged.txt"), lines(3, "new"));
  git({"add", "staged.txt"});
  // The twenty unchanged lines make git pair the two names as a rename.
  git({"mv", "old name.txt", "new name.txt"});
  write_file(path("logo.png"), std::string("\x89PNG\0\0\x02", 7));
  write_file(path("notes/todo.md"), "one\ntwo");  // no final newline
  write_file(path("shot.bin"), std::string("\0\x01\x02", 3));

  const WorkTreeChanges changes = read(path());
  ASSERT_TRUE(changes.git);
  EXPECT_EQ(changes.branch, "main");
  ASSERT_TRUE(changes.head.has_value());
  // rev-parse prints 40 hex digits and a newline; substr drops the newline.
  EXPECT_EQ(*changes.head, git({"rev-parse", "HEAD"}).substr(0, 40));
  // No remote is set up, so there is no upstream.
  EXPECT_FALSE(changes.upstream.has_value());

  struct Case {
    std::string path;
    FileStatus status;
    std::vector<std::string> numstat;  // git's own count of the same change
    bool binary;
  };
  // Untracked files are compared with --no-index against /dev/null, since `diff HEAD` does not
  // list them; the rename case names both paths and -M so that git counts it as a rename.
  const std::vector<Case> cases = {
      {"src/a.cpp", FileStatus::modified, {"diff", "--numstat", "HEAD", "--", "src/a.cpp"}, false},
      {"gone.txt", FileStatus::deleted, {"diff", "--numstat", "HEAD", "--", "gone.txt"}, false},
      {"staged.txt", FileStatus::added, {"diff", "--numstat", "HEAD", "--", "staged.txt"}, false},
      {"new name.txt", FileStatus::renamed,
       {"diff", "--numstat", "-M", "HEAD", "--", "new name.txt", "old name.txt"}, false},
      {"logo.png", FileStatus::modified, {"diff", "--numstat", "HEAD", "--", "logo.png"}, true},
      {"notes/todo.md", FileStatus::untracked,
       {"diff", "--no-index", "--numstat", "/dev/null", "notes/todo.md"}, false},
      {"shot.bin", FileStatus::untracked,
       {"diff", "--no-index", "--numstat", "/dev/null", "shot.bin"}, true},
  };
  // Exactly seven entries: the rename's old path must not be listed on its own.
  EXPECT_EQ(changes.files.size(), cases.size());
  std::uint64_t added = 0, removed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ChangedFile* f = changes.find(c.path);
    ASSERT_NE(f, nullptr);
    // Comparing the names means a failure prints readable status words.
    EXPECT_STREQ(file_status_name(f->status), file_status_name(c.status));
    EXPECT_EQ(f->binary, c.binary);
    EXPECT_EQ(counts(*f), numstat_of(c.numstat));
    added += f->added;
    removed += f->removed;
  }
  EXPECT_EQ(changes.find("new name.txt")->old_path, "old name.txt");
  EXPECT_EQ(changes.find("src/a.cpp")->added, 3u);  // not a constant the code could echo
  EXPECT_EQ(changes.find("notes/todo.md")->added, 2u);

  const nlohmann::json full = changes_to_json(changes, true);
  EXPECT_EQ(full["totals"], nlohmann::json({{"files", cases.size()}, {"added", added}, {"removed", removed}}));
  // The JSON carries the head cut to 7 characters.
  EXPECT_EQ(full["head"], changes.head->substr(0, 7));
  EXPECT_EQ(full["files"].size(), cases.size());
  for (const nlohmann::json& f : full["files"]) {
    if (f["path"] == "new name.txt") {
      EXPECT_EQ(f["old_path"], "old name.txt");
      EXPECT_EQ(f["status"], "renamed");
    }
    if (f["path"] == "logo.png") {
      EXPECT_EQ(f["binary"], true);
    }
    if (f["path"] == "src/a.cpp") {
      // The key is left out for text files rather than set to false.
      EXPECT_FALSE(f.contains("binary"));
    }
  }
  const nlohmann::json summary = changes_to_json(changes, false);
  EXPECT_FALSE(summary.contains("files"));
  EXPECT_EQ(summary["totals"], full["totals"]);
  // With seven files this reads "7 files +A −R", using the U+2212 minus sign between the totals.
  EXPECT_EQ(changes_column(changes), std::to_string(cases.size()) + " files +" +
                                         std::to_string(added) + " \u2212" + std::to_string(removed));

  // The same tree seen from a subdirectory: paths stay relative to the top.
  const WorkTreeChanges from_below = read(path("src"));
  EXPECT_EQ(changes_to_json(from_below, true), full);
}

TEST_F(Git, FileDiffsAgreeWithGit) {
  init();
  write_file(path("a.txt"), lines(5, "a"));
  write_file(path("old.txt"), lines(30, "keep"));
  commit_all("first");
  // One appended line, so the diff must contain "+tail".
  write_file(path("a.txt"), lines(5, "a") + "tail\n");
  git({"mv", "old.txt", "new.txt"});
  write_file(path("fresh.txt"), "x\ny");
  const WorkTreeChanges changes = read(path());

  auto a = file_diff(changes, *changes.find("a.txt"));
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->truncated);
  // Byte-equal to git's own output, so file_diff adds or drops nothing for a tracked file.
  EXPECT_EQ(a->text, git({"diff", "HEAD", "--", "a.txt"}));
  EXPECT_NE(a->text.find("\n+tail\n"), std::string::npos);

  auto renamed = file_diff(changes, *changes.find("new.txt"));
  ASSERT_TRUE(renamed.ok());
  // Found only when both paths are passed to git, which file_diff does for a renamed file.
  EXPECT_NE(renamed->text.find("rename from old.txt\nrename to new.txt"), std::string::npos)
      << renamed->text;

  // An untracked file reads as git's own new-file diff, less its index line.
  auto fresh = file_diff(changes, *changes.find("fresh.txt"));
  ASSERT_TRUE(fresh.ok());
  std::string expected = git({"diff", "--no-index", "/dev/null", "fresh.txt"});
  const std::size_t index_line = expected.find("index ");
  ASSERT_NE(index_line, std::string::npos);
  // Erases from the start of the index line through its newline.
  expected.erase(index_line, expected.find('\n', index_line) + 1 - index_line);
  EXPECT_EQ(fresh->text, expected);

  auto whole = whole_diff(changes);
  ASSERT_TRUE(whole.ok());
  EXPECT_FALSE(whole->truncated);
  // The tracked part comes first and the one untracked file's diff last.
  EXPECT_TRUE(whole->text.starts_with(git({"diff", "-M", "HEAD"})));
  EXPECT_TRUE(whole->text.ends_with(fresh->text));
}

TEST_F(Git, HugeDiffsAreCutAtTheCap) {
  init();
  write_file(path("big.txt"), lines(10, "small"));
  commit_all("first");
  // 120000 lines of about 45 bytes each, roughly 5 MiB, well over the 2 MiB cap.
  write_file(path("big.txt"), lines(120000, "a rather long replacement line number "));  // ~5 MiB
  write_file(path("huge-new.txt"), lines(120000, "untracked line "));
  const WorkTreeChanges changes = read(path());
  ASSERT_EQ(changes.files.size(), 2u);
  // Line counts are not capped: all 120000 lines are counted even though the diff is cut.
  EXPECT_EQ(changes.find("big.txt")->added, 120000u);

  for (const char* p : {"big.txt", "huge-new.txt"}) {
    SCOPED_TRACE(p);
    auto diff = file_diff(changes, *changes.find(p));
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    EXPECT_TRUE(diff->truncated);
    // A cut diff is exactly the cap long, never shorter.
    EXPECT_EQ(diff->text.size(), kDiffCap);
  }
  auto whole = whole_diff(changes);
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(whole->truncated);
  EXPECT_EQ(whole->text.size(), kDiffCap);

  // Just under the cap is not cut.
  auto exact = file_diff(changes, *changes.find("big.txt"), 64u << 20);
  ASSERT_TRUE(exact.ok());
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->text, git({"diff", "HEAD", "--", "big.txt"}));
}

TEST_F(Git, DetachedHead) {
  init();
  write_file(path("a.txt"), "1\n");
  commit_all("first");
  write_file(path("a.txt"), "2\n");
  commit_all("second");
  // Detached at the first commit; the working tree then matches it, so nothing is listed.
  git({"checkout", "-q", "--detach", "HEAD~1"});
  const WorkTreeChanges changes = read(path());
  ASSERT_TRUE(changes.git);
  EXPECT_FALSE(changes.branch.has_value());
  const nlohmann::json j = changes_to_json(changes, false);
  EXPECT_TRUE(j["branch"].is_null());
  std::string short_head = git({"rev-parse", "--short=7", "HEAD"});
  // pop_back drops rev-parse's trailing newline.
  short_head.pop_back();
  EXPECT_EQ(j["head"], short_head);
  EXPECT_EQ(changes_column(changes), "0 files +0 \u22120");
}

TEST_F(Git, UpstreamAheadAndBehind) {
  const std::string origin = path("origin.git");
  const std::string theirs = path("theirs");
  const std::string ours = path("ours");
  // A bare origin with two clones: theirs pushes one commit, ours clones it, theirs pushes two
  // more, and ours fetches them without merging.
  git({"init", "-q", "--bare", "-b", "main", origin});
  git({"clone", "-q", origin, theirs});
  write_file(fs::path(theirs) / "a.txt", "1\n");
  commit_all("first", theirs);
  git({"push", "-q", "origin", "main"}, theirs);
  git({"clone", "-q", origin, ours});
  for (int i = 0; i < 2; ++i) {
    write_file(fs::path(theirs) / "a.txt", std::to_string(i) + "\n");
    commit_all("theirs", theirs);
  }
  git({"push", "-q", "origin", "main"}, theirs);
  git({"fetch", "-q"}, ours);
  write_file(fs::path(ours) / "b.txt", "mine\n");
  // One commit of ours and two fetched ones of theirs give ahead 1 and behind 2.
  commit_all("ours", ours);
  // An uncommitted second line in b.txt gives "1 file +1 −0".
  write_file(fs::path(ours) / "b.txt", "mine\nmore\n");

  const WorkTreeChanges changes = read(ours);
  const nlohmann::json j = changes_to_json(changes, false);
  EXPECT_EQ(j["branch"], "main");
  EXPECT_EQ(j["upstream"], "origin/main");
  EXPECT_EQ(j["ahead"], 1);
  EXPECT_EQ(j["behind"], 2);
  EXPECT_EQ(changes_column(changes), "1 file +1 \u22120");
}

TEST_F(Git, RepositoryWithoutCommits) {
  init();
  write_file(path("staged.txt"), lines(4, "s"));
  git({"add", "staged.txt"});
  // The index holds 4 lines and the work tree 6; counts must follow the work tree.
  write_file(path("staged.txt"), lines(6, "s"));  // changed again after staging
  write_file(path("loose.txt"), "one\n");
  const WorkTreeChanges changes = read(path());
  ASSERT_TRUE(changes.git);
  EXPECT_FALSE(changes.head.has_value());
  EXPECT_EQ(changes.branch, "main");
  const ChangedFile* staged = changes.find("staged.txt");
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->status, FileStatus::added);
  // The empty tree's id stands in for HEAD when there is no commit; pop_back drops the newline.
  std::string empty_tree = git({"hash-object", "-t", "tree", "/dev/null"});
  empty_tree.pop_back();
  EXPECT_EQ(counts(*staged), numstat_of({"diff", "--numstat", empty_tree, "--", "staged.txt"}));
  EXPECT_EQ(staged->added, 6u);
  ASSERT_NE(changes.find("loose.txt"), nullptr);
  EXPECT_EQ(changes.find("loose.txt")->status, FileStatus::untracked);
  EXPECT_TRUE(changes_to_json(changes, false)["head"].is_null());

  auto diff = file_diff(changes, *staged);
  ASSERT_TRUE(diff.ok()) << diff.error().message;
  // "s5" is the sixth line, present only in the work tree, so the diff is taken against the work
  // tree, not the index.
  EXPECT_NE(diff->text.find("+s5\n"), std::string::npos);
}

TEST_F(Git, OutsideAnyWorkTree) {
  struct Case {
    const char* name;
    std::string dir;
  };
  write_file(path("plain/file.txt"), "x\n");
  const std::vector<Case> cases = {
      {"plain directory", path("plain")},
      {"missing directory", path("nowhere")},
      {"a file, not a directory", path("plain/file.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto changes = read_work_tree_changes(c.dir);
    // None of these is an error: each reads as an ordinary result with git false.
    ASSERT_TRUE(changes.ok()) << changes.error().message;
    EXPECT_FALSE(changes->git);
    // The JSON holds nothing but {"git": false}, and the column stays empty.
    EXPECT_EQ(changes_to_json(*changes, true), nlohmann::json({{"git", false}}));
    EXPECT_EQ(changes_column(*changes), "");
  }
}

// A repository's own config names programs that git would start: a file
// system monitor on every status, a text conversion or an outside diff on
// every diff. Reading a session's tree must start none of them, and a
// GIT_DIR the daemon inherited must not redirect it.
TEST_F(Git, RepositoryConfigStartsNoProgram) {
  init();
  const std::string marker = path("ran");
  const std::string script = path("tool.sh");
  // The script appends a line to the marker whenever it runs, and prints its first argument so a
  // text conversion would still yield output.
  write_file(script, "#!/bin/sh\necho ran >> '" + marker + "'\ncat \"$1\" 2>/dev/null\n");
  ::chmod(script.c_str(), 0755);
  write_file(path("a.txt"), "1\n");
  // Sends every .txt file through the "tool" diff driver, whose textconv is set below.
  write_file(path(".gitattributes"), "*.txt diff=tool\n");
  commit_all("first");
  git({"config", "core.fsmonitor", script});
  git({"config", "diff.tool.textconv", script});
  git({"config", "diff.external", script});
  write_file(path("a.txt"), "2\n");

  fs::create_directories(path("elsewhere"));
  init(path("elsewhere"));
  // GIT_DIR points at a second, empty repository; reading the first one must ignore it.
  ScopedEnv git_dir("GIT_DIR", path("elsewhere/.git"));
  const WorkTreeChanges changes = read(path());
  ASSERT_NE(changes.find("a.txt"), nullptr);
  // "1\t1" shows the counts came from the first repository, where a.txt went from "1" to "2".
  EXPECT_EQ(counts(*changes.find("a.txt")), "1\t1");
  auto diff = file_diff(changes, *changes.find("a.txt"));
  ASSERT_TRUE(diff.ok());
  EXPECT_NE(diff->text.find("-1\n+2\n"), std::string::npos) << diff->text;
  auto whole = whole_diff(changes);
  ASSERT_TRUE(whole.ok());
  // No marker file means none of the three configured programs ran.
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace vorda
