/*
 * Exercises installing and removing hooks in a settings file under a temporary directory. It
 * covers creating the file only when hooks are added, and merging that keeps other settings, the
 * mode and a missing final newline. It also covers refusing files that cannot be merged safely,
 * and reading again a file that another writer changed or emptied between prepare_settings_change
 * and commit. Each test builds the file by hand, runs the change, then inspects the bytes, inode
 * and mode left on disk.
 */
#include "activity/hook_install.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Every entry the tests look for carries exactly this command.
const std::string kCommand = "/opt/bin/vorda-rc hook";

class HookInstallTest : public ::testing::Test {
 protected:
  fs::path settings() const {
    return dir_.path() / ".claude" / "settings.json";
  }
  // The lock lies outside .claude, so removing .claude between cases never removes the lock file.
  std::string lock() const { return (dir_.path() / "settings.lock").string(); }
  // The tests expect this version's events to be every row of kHookEventTable.
  Result<HookInstallReport> install() {
    return install_hooks(settings().string(), lock(), kCommand,
                         hook_events_for(CliVersion{2, 1, 120}));
  }
  Result<HookInstallReport> remove() {
    return remove_hooks(settings().string(), lock());
  }
  // Takes only the permission bits, read with lstat so that a link reports its own mode.
  mode_t mode_of(const fs::path& path) const {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }

  TempDir dir_{"vorda-hook-install"};
};

// Removing from a missing file finds nothing and writes nothing, because commit skips the write
// when no entry changed.
TEST_F(HookInstallTest, MissingFileIsCreatedOnlyWhenSomethingIsAdded) {
  auto removed = remove();
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(removed->change.removed, 0);
  EXPECT_FALSE(fs::exists(settings()));

  auto added = install();
  ASSERT_TRUE(added.ok()) << added.error().message;
  EXPECT_EQ(added->path, settings().string());
  EXPECT_EQ(added->change.added, static_cast<int>(kHookEventTable.size()));
  const std::string text = read_file(settings());
  // A new file ends with a newline because load starts with ends_with_newline set for a missing
  // file.
  EXPECT_TRUE(text.ends_with("}\n"));
  auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["hooks"]["Notification"][0]["hooks"][0]["command"], kCommand);
}

TEST_F(HookInstallTest, MergeKeepsSettingsModeAndBytesOfASecondRun) {
  const std::string original =
      "{\n  \"model\": \"opus\",\n  \"statusLine\": {\"type\": \"command\", "
      "\"command\": \"~/bin/line\"},\n  \"hooks\": {\"Stop\": [{\"hooks\": "
      "[{\"type\": \"command\", \"command\": \"say done\"}]}]}\n}";
  write_file(settings(), original);
  // Mode 0600 and no final newline, to see that both survive the rewrite.
  fs::permissions(settings(), fs::perms::owner_read | fs::perms::owner_write);

  auto added = install();
  ASSERT_TRUE(added.ok()) << added.error().message;
  EXPECT_EQ(mode_of(settings()), 0600u);
  const std::string merged = read_file(settings());
  EXPECT_FALSE(merged.ends_with('\n'));  // as the file was
  auto doc = nlohmann::ordered_json::parse(merged);
  EXPECT_EQ(doc["model"], "opus");
  EXPECT_EQ(doc["statusLine"]["command"], "~/bin/line");
  EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
  // The user's Stop entry keeps index 0, and the hook is added after it.
  EXPECT_EQ(doc["hooks"]["Stop"][1]["hooks"][0]["command"], kCommand);

  // A second run finds everything in place and does not write at all.
  struct stat before {};
  ::stat(settings().c_str(), &before);
  auto again = install();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->change.added + again->change.updated, 0);
  struct stat after {};
  ::stat(settings().c_str(), &after);
  // replace_file renames a new file into place, so an unchanged inode shows that no write
  // happened.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(settings()), merged);

  auto removed = remove();
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->change.removed, static_cast<int>(kHookEventTable.size()));
  // Compared as parsed JSON, because dump reindents with two spaces and expands the one-line
  // statusLine object.
  EXPECT_EQ(nlohmann::ordered_json::parse(read_file(settings())),
            nlohmann::ordered_json::parse(original));
  EXPECT_EQ(mode_of(settings()), 0600u);
  // No temporary files are left beside the settings.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings().parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST_F(HookInstallTest, UnreadableDocumentsAreLeftUntouched) {
  struct Case {
    std::string content;
    std::string error;
    bool has_cause;
  };
  const std::string path = settings().string();
  // has_cause marks errors that wrap another message. For the parser's errors, comments count as
  // invalid JSON. A "hooks" array fails inside the change and is wrapped as "cannot change".
  const Case cases[] = {
      {"{\"model\": \"opus\",}", path + " is not valid JSON", true},
      {"// comment\n{}", path + " is not valid JSON", true},
      {"[1, 2]", path + " holds a JSON array, not an object", false},
      {"\"text\"", path + " holds a JSON string, not an object", false},
      {"null", path + " holds a JSON null, not an object", false},
      {"{\"hooks\": [1]}", "cannot change " + path, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(settings(), c.content);
    // Install and removal both refuse, and after each one the bytes are still the same.
    for (bool adding : {true, false}) {
      auto result = adding ? install() : remove();
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(!result.error().causes.empty(), c.has_cause);
      EXPECT_EQ(read_file(settings()), c.content);
    }
  }
}

// A lone newline trims to empty. The file was just written, so read_settled waits about a second
// until its mtime is 1000 ms old, then takes it as no settings.
TEST_F(HookInstallTest, AnEmptyFileHoldsNoSettingsYet) {
  write_file(settings(), "\n");
  auto added = install();
  ASSERT_TRUE(added.ok()) << added.error().message;
  EXPECT_EQ(added->change.added, static_cast<int>(kHookEventTable.size()));
}

TEST_F(HookInstallTest, ASymlinkedFileIsChangedWhereItLives) {
  const fs::path real = dir_.path() / "dotfiles" / "claude-settings.json";
  write_file(real, "{\"model\": \"opus\"}\n");
  fs::create_directories(settings().parent_path());
  fs::create_symlink(real, settings());

  auto added = install();
  ASSERT_TRUE(added.ok()) << added.error().message;
  EXPECT_EQ(added->path, real.string());
  // Still a link: the rename replaced the target, not the link.
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(nlohmann::json::parse(read_file(real))["model"], "opus");
  EXPECT_TRUE(nlohmann::json::parse(read_file(real)).contains("hooks"));
}

// Each refusal names the file and the problem, returns at once, and leaves
// the file (or the link and the place it points to) exactly as it was.
TEST_F(HookInstallTest, FilesThatCannotBeMergedSafelyAreRefused) {
  const std::string path = settings().string();
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string error;  // the start of the message
  };
  const Case cases[] = {
      {"duplicate key",
       [&] { write_file(settings(), R"json({"permissions": {"deny": ["Bash(rm:*)"], "deny": []}})json"); },
       path + " has the key \"deny\" twice in \"permissions\""},
      {"duplicate top-level key",
       [&] { write_file(settings(), R"({"env": {}, "model": "a", "env": {"A": "1"}})"); },
       path + " has the key \"env\" twice at the top level"},
      {"deep nesting",
       [&] {
         // Refused by check_json_depth before the text ever reaches the JSON parser.
         std::string deep = "{\"x\": ";
         deep.append(200000, '[').append(200000, ']').append("}");
         write_file(settings(), deep);
       },
       path + " nests deeper than any settings file"},
      {"named pipe",
       [&] {
         // open_regular_file refuses the pipe, and lstat shows it exists, so it is not taken for a
         // missing file.
         fs::create_directories(settings().parent_path());
         ::mkfifo(settings().c_str(), 0600);
       },
       "read " + path},
      {"directory", [&] { fs::create_directories(settings()); }, "read " + path},
      {"read-only",
       [&] {
         // Owned by the test user without the owner's write bit, so writable refuses it once hooks
         // need adding.
         write_file(settings(), "{\"model\": \"opus\"}\n");
         ::chmod(settings().c_str(), 0444);
       },
       path + " is read-only (mode 0444)"},
      {"dangling link",
       [&] {
         fs::create_directories(settings().parent_path());
         // write_target fails before the lock is taken, so the target's directory is never
         // created.
         fs::create_symlink(dir_.path() / "dotfiles" / "gone.json", settings());
       },
       path + " is a symbolic link to " +
           (dir_.path() / "dotfiles" / "gone.json").string() +
           ", which does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Each case starts from no .claude directory at all.
    fs::remove_all(settings().parent_path(), ec);
    c.make();
    struct stat before {};
    ::lstat(settings().c_str(), &before);
    // Only a regular file has bytes to compare afterwards.
    const std::string content =
        S_ISREG(before.st_mode) ? read_file(settings()) : "";
    auto result = install();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.starts_with(c.error))
        << result.error().message;
    struct stat after {};
    ASSERT_EQ(::lstat(settings().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(read_file(settings()), content);
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "dotfiles"));
    // Nothing else was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(settings().parent_path()),
                            fs::directory_iterator()),
              1);
  }
}

// writable is consulted only when needs_write holds, so an already-installed read-only file
// passes.
TEST_F(HookInstallTest, AReadOnlyFileThatNeedsNoChangeIsFine) {
  ASSERT_TRUE(install().ok());
  ::chmod(settings().c_str(), 0444);
  auto again = install();
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->change.added + again->change.updated, 0);
}

// Another writer that does not take the lock (the assistant itself)
// changes the file between the read and the rename: its content is kept
// and the hooks are merged into it, not into the copy read before.
TEST_F(HookInstallTest, AFileChangedBeforeTheRenameIsReadAgain) {
  write_file(settings(), "{\"model\": \"opus\"}\n");
  auto update = prepare_settings_change(
      settings().string(), lock(), [](nlohmann::ordered_json& document) {
        return add_vorda_hooks(document, kCommand, {"Stop"});
      });
  ASSERT_TRUE(update.ok()) << update.error().message;
  // A writer that ignores the lock replaces the file after it was read and before the commit.
  write_file(settings(),
             "{\"model\": \"sonnet\", \"permissions\": {\"deny\": "
             "[\"Read(.env)\"]}}\n");
  // The rename check fails, and unchanged_since_read confirms the change. commit then loads again,
  // with the newer file as the baseline, and merges the hooks into the new content.
  auto committed = update->commit();
  ASSERT_TRUE(committed.ok()) << committed.error().message;
  auto doc = nlohmann::json::parse(read_file(settings()));
  EXPECT_EQ(doc["model"], "sonnet");
  EXPECT_EQ(doc["permissions"]["deny"][0], "Read(.env)");
  EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["command"], kCommand);
}

// A truncating writer: the file had settings when it was read, and is
// empty before the rename. Taking the empty file for "no settings" would
// write only the hooks; it is given time to be written, then refused.
TEST_F(HookInstallTest, AFileEmptiedWhileBeingUpdatedIsRefusedNotReplaced) {
  const std::string original = "{\"env\": {\"A\": \"1\"}}\n";
  for (bool refilled : {false, true}) {
    SCOPED_TRACE(refilled ? "written again" : "left empty");
    write_file(settings(), original);
    auto update = prepare_settings_change(
        settings().string(), lock(), [](nlohmann::ordered_json& document) {
          return add_vorda_hooks(document, kCommand, {"Stop"});
        });
    ASSERT_TRUE(update.ok()) << update.error().message;
    // Truncation after the read, so the reload sees a file that had content and is empty now.
    write_file(settings(), "");
    std::thread writer;
    if (refilled) {
      writer = std::thread([&] {
        // 300 ms falls inside the 2000 ms refill wait, so read_settled's polling finds the new
        // content.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        write_file(settings(), "{\"env\": {\"A\": \"2\"}}\n");
      });
    }
    auto committed = update->commit();
    if (writer.joinable()) writer.join();
    if (refilled) {
      ASSERT_TRUE(committed.ok()) << committed.error().message;
      auto doc = nlohmann::json::parse(read_file(settings()));
      EXPECT_EQ(doc["env"]["A"], "2");
      EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["command"], kCommand);
    } else {
      ASSERT_FALSE(committed.ok());
      EXPECT_TRUE(committed.error().message.starts_with(
          settings().string() + " was emptied while it was being read"))
          << committed.error().message;
      // The refusal writes nothing, and the empty file is left as the other writer left it.
      EXPECT_EQ(read_file(settings()), "");
    }
  }
}

}  // namespace
}  // namespace vorda
