/*
 * Tests how replace_file treats names it does not own: temporary names already taken, a check that
 * fails before the rename, and a symbolic link at the target. names_in lists a directory sorted,
 * so that listings compare as vectors.
 */
#include "locked_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Names planted where the next temporary files will go (links to a file
// of the user's, a plain file) are passed over, never written through.
TEST(ReplaceFile, PlantedTemporaryNamesAreSkippedNotFollowed) {
  TempDir dir("vorda-replace");
  const fs::path target = dir.path() / "state.json";
  const fs::path victim = dir.path() / "bashrc";
  write_file(victim, "export PS1=me");
  // Learn the number the next temporary file gets from the one in use.
  std::string seen;
  ReplaceOptions options;
  // The check runs while the temporary file exists, just before its rename, so it is the one
  // moment when the name carrying this call's counter can be seen.
  options.check_before_rename = [&]() -> Status {
    for (const std::string& name : names_in(dir.path())) {
      if (name.starts_with("state.json.tmp.")) seen = name;
    }
    return {};
  };
  ASSERT_TRUE(replace_file(target.string(), "one", options).ok());
  ASSERT_FALSE(seen.empty());
  // The counter is the part after the last dot: for a name ending ".tmp.<pid>.7", used is 7 and
  // the next call would try 8 first.
  const unsigned long used = std::stoul(seen.substr(seen.rfind('.') + 1));
  const std::string prefix = fmt::format("state.json.tmp.{}.", ::getpid());
  // Takes the next eight names, alternating links to victim with plain files, so the next call
  // must pass over all of them through O_EXCL.
  for (unsigned long n = used + 1; n <= used + 8; ++n) {
    const fs::path planted = dir.path() / (prefix + std::to_string(n));
    if (n % 2 == 0) {
      fs::create_symlink(victim, planted);
    } else {
      write_file(planted, "planted");
    }
  }
  // Succeeds on the ninth attempt, within the 64 that replace_file tries.
  ASSERT_TRUE(replace_file(target.string(), "two").ok());
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(read_file(victim), "export PS1=me");
  for (unsigned long n = used + 1; n <= used + 8; ++n) {
    const fs::path planted = dir.path() / (prefix + std::to_string(n));
    if (n % 2 == 0) {
      // The planted names stay as they were: replace_file neither removed nor rewrote them,
      // because sweep_abandoned is off and the pid is this process's own.
      EXPECT_TRUE(fs::is_symlink(planted));
    } else {
      EXPECT_EQ(read_file(planted), "planted");
    }
  }
}

TEST(ReplaceFile, AFailedCheckLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir("vorda-replace");
  const fs::path target = dir.path() / "settings.json";
  write_file(target, "old");
  ::chmod(target.c_str(), 0640);
  ReplaceOptions options;
  options.exact_mode = 0640;
  options.check_before_rename = [] { return Status(Error("changed meanwhile")); };
  auto replaced = replace_file(target.string(), "new", options);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().message, "changed meanwhile");
  EXPECT_EQ(read_file(target), "old");
  // Only the target remains, because the temporary file was unlinked when the check failed.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

  options.check_before_rename = nullptr;
  ASSERT_TRUE(replace_file(target.string(), "new", options).ok());
  EXPECT_EQ(read_file(target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // exact_mode is applied with fchmod, so the umask cannot narrow it; the temporary file starts at
  // 0600 and gets 0640 before the rename.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  TempDir dir("vorda-replace");
  const fs::path victim = dir.path() / "bashrc";
  const fs::path target = dir.path() / "record.json";
  write_file(victim, "export PS1=me");
  fs::create_symlink(victim, target);
  // rename replaces the link itself, since rename does not follow a link that stands at its
  // destination.
  ASSERT_TRUE(replace_file(target.string(), "{}").ok());
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(read_file(victim), "export PS1=me");
}

}  // namespace
}  // namespace vorda
