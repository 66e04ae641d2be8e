#include "activity/hook_install.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kCommand = "/opt/bin/vorda-rc hook";

class HookInstallTest : public ::testing::Test {
 protected:
  fs::path settings() const {
    return dir_.path() / ".claude" / "settings.json";
  }
  std::string lock() const { return (dir_.path() / "settings.lock").string(); }
  Result<HookInstallReport> install() {
    return install_hooks(settings().string(), lock(), kCommand);
  }
  Result<HookInstallReport> remove() {
    return remove_hooks(settings().string(), lock());
  }
  mode_t mode_of(const fs::path& path) const {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }

  TempDir dir_{"vorda-hook-install"};
};

TEST_F(HookInstallTest, MissingFileIsCreatedOnlyWhenSomethingIsAdded) {
  auto removed = remove();
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(removed->change.removed, 0);
  EXPECT_FALSE(fs::exists(settings()));

  auto added = install();
  ASSERT_TRUE(added.ok()) << added.error().message;
  EXPECT_EQ(added->path, settings().string());
  EXPECT_EQ(added->change.added, static_cast<int>(kHookEvents.size()));
  const std::string text = read_file(settings());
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
  EXPECT_EQ(doc["hooks"]["Stop"][1]["hooks"][0]["command"], kCommand);

  // A second run finds everything in place and does not write at all.
  struct stat before {};
  ::stat(settings().c_str(), &before);
  auto again = install();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->change.added + again->change.updated, 0);
  struct stat after {};
  ::stat(settings().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(settings()), merged);

  auto removed = remove();
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->change.removed, static_cast<int>(kHookEvents.size()));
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
    for (bool adding : {true, false}) {
      auto result = adding ? install() : remove();
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(!result.error().causes.empty(), c.has_cause);
      EXPECT_EQ(read_file(settings()), c.content);
    }
  }
}

TEST_F(HookInstallTest, AnEmptyFileHoldsNoSettingsYet) {
  write_file(settings(), "\n");
  auto added = install();
  ASSERT_TRUE(added.ok()) << added.error().message;
  EXPECT_EQ(added->change.added, static_cast<int>(kHookEvents.size()));
}

TEST_F(HookInstallTest, ASymlinkedFileIsChangedWhereItLives) {
  const fs::path real = dir_.path() / "dotfiles" / "claude-settings.json";
  write_file(real, "{\"model\": \"opus\"}\n");
  fs::create_directories(settings().parent_path());
  fs::create_symlink(real, settings());

  auto added = install();
  ASSERT_TRUE(added.ok()) << added.error().message;
  EXPECT_EQ(added->path, real.string());
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(nlohmann::json::parse(read_file(real))["model"], "opus");
  EXPECT_TRUE(nlohmann::json::parse(read_file(real)).contains("hooks"));
}

}  // namespace
}  // namespace vorda
