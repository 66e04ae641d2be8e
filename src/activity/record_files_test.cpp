// The hook's own files under ~/.vorda-rc: activity records and hook.log.
// Whatever is planted under their names (a named pipe, a link to a file of
// the user's) is never waited on, read through or written through.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "activity/activity_store.h"
#include "activity/hook_log.h"
#include "fd.h"
#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kName = "vorda-x-0101-abcd";

HookActivity working() {
  HookActivity r;
  r.state = ActivityState::kWorking;
  r.since = Timestamp::from_unix_seconds(1'750'000'000);
  r.at = r.since;
  r.session_id = "uuid-1";
  r.event = "UserPromptSubmit";
  return r;
}

TEST(RecordFiles, PlantedRecordsAreNotReadAndAreReplacedNotWrittenThrough) {
  TempDir dir("vorda-records");
  const fs::path root = dir.path() / "activity";
  const fs::path record = root / (std::string(kName) + ".json");
  const fs::path victim = dir.path() / "bashrc";
  fs::create_directories(root);
  write_file(victim, "export PS1=me");
  for (const std::string what : {"fifo", "link", "link to a record"}) {
    SCOPED_TRACE(what);
    std::error_code ec;
    fs::remove(record, ec);
    if (what == "fifo") {
      ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    } else if (what == "link") {
      fs::create_symlink(victim, record);
    } else {
      const fs::path elsewhere = dir.path() / "record.json";
      ASSERT_TRUE(write_hook_activity(dir.path().string(), "record", working()).ok());
      fs::create_symlink(elsewhere, record);
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_hook_activity(root.string(), kName));
    Fd dir_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(read_hook_activity_at(dir_fd.get(), kName));
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(2));

    ASSERT_TRUE(write_hook_activity(root.string(), kName, working()).ok());
    EXPECT_FALSE(fs::is_symlink(record));
    EXPECT_EQ(read_hook_activity(root.string(), kName), working());
  }
  EXPECT_EQ(read_file(victim), "export PS1=me");
}

TEST(RecordFiles, TheHookLogIsAppendedOnlyToARegularFile) {
  TempDir dir("vorda-hook-log");
  const fs::path log = dir.path() / "hook.log";
  const fs::path victim = dir.path() / "bashrc";
  write_file(victim, "export PS1=me");
  const Timestamp now = Timestamp::from_unix_seconds(1'750'000'000);

  fs::create_symlink(victim, log);
  append_hook_log(dir.path().string(), now, "through a link");
  EXPECT_EQ(read_file(victim), "export PS1=me");
  fs::remove(log);

  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // A reader on the pipe: opening it for writing would then succeed, so
  // only the file-type check keeps the line out of it.
  Fd reader(::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  const auto started = std::chrono::steady_clock::now();
  append_hook_log(dir.path().string(), now, "into a pipe");
  char byte;
  EXPECT_LE(::read(reader.get(), &byte, 1), 0);  // nothing came
  reader.reset();
  append_hook_log(dir.path().string(), now, "into a pipe, nobody reading");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  fs::remove(log);

  append_hook_log(dir.path().string(), now, "plain");
  EXPECT_EQ(read_file(log), now.to_rfc3339() + " [hook] plain\n");
}

}  // namespace
}  // namespace vorda
