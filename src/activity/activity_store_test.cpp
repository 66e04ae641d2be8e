/*
 * Tests the activity store in temporary directories: records written and read back, names refused
 * before any file is touched, malformed or oversized files read as no record, and pruning that
 * drops only old files of unrecorded sessions.
 */
#include "activity/activity_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// A fixed now keeps every age and prune decision deterministic.
const Timestamp kStoreNow = Timestamp::from_unix_seconds(1'750'000'000);

HookActivity sample() {
  HookActivity r;
  r.state = ActivityState::kNeedsYou;
  r.since = Timestamp::from_unix_seconds(1'749'999'000);
  r.at = kStoreNow;
  // Quotes and angle brackets in the detail check that escaping survives the round trip.
  r.detail = "Claude needs \"you\" <now>";
  r.session_id = "0b6c-uuid";
  r.launch = "/tmp/tmux-1000/default,4242,0 %3";
  r.event = "Notification";
  return r;
}

TEST(ActivityStore, WrittenRecordsReadBack) {
  TempDir dir("vorda-activity");
  const std::string root = (dir.path() / "activity").string();
  // A directory that does not exist yet reads as no record, not as an error.
  EXPECT_FALSE(read_hook_activity(root, "vorda-x-0101-abcd"));

  ASSERT_TRUE(write_hook_activity(root, "vorda-x-0101-abcd", sample()).ok());
  EXPECT_EQ(read_hook_activity(root, "vorda-x-0101-abcd"), sample());

  // Rewriting the same session with no detail must read back as absent and must replace the file
  // in place.
  HookActivity plain = sample();
  plain.detail.reset();
  plain.state = ActivityState::kWaiting;
  ASSERT_TRUE(write_hook_activity(root, "vorda-x-0101-abcd", plain).ok());
  EXPECT_EQ(read_hook_activity(root, "vorda-x-0101-abcd"), plain);
  // One file per session and no temporary file left.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST(ActivityStore, NamesThatCannotBeAFileAreRefused) {
  TempDir dir("vorda-activity");
  const std::string root = dir.path().string();
  // Covers empty, traversal, slash, dot, a name containing '.', a control character, and 201
  // bytes, one past the limit.
  for (const std::string& name :
       {std::string(""), std::string("../state"), std::string("a/b"),
        std::string("."), std::string("x.json"), std::string("a\nb"),
        std::string(201, 'x')}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_activity_name(name));
    EXPECT_FALSE(write_hook_activity(root, name, sample()).ok());
    EXPECT_FALSE(read_hook_activity(root, name));
  }
  EXPECT_TRUE(is_activity_name("vorda-pcb-fix-0427-3f9a"));
  EXPECT_TRUE(is_activity_name(std::string(200, 'x')));
}

TEST(ActivityStore, BadFilesReadAsNoRecord) {
  TempDir dir("vorda-activity");
  const fs::path root = dir.path();
  // In order: empty, not JSON, an array, an unknown state, an unparseable since, a missing at, and
  // 20002 bytes, which exceeds the 16384-byte record cap.
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"state":"sleeping","since":"2025-01-01T00:00:00Z","at":"2025-01-01T00:00:00Z"})",
      R"({"state":"working","since":"yesterday","at":"2025-01-01T00:00:00Z"})",
      R"({"state":"working","since":"2025-01-01T00:00:00Z"})",
      std::string(20000, ' ') + "{}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    write_file(root / "s.json", text);
    EXPECT_FALSE(read_hook_activity(root.string(), "s"));
  }
  // Round-trips through text alone, with no file involved.
  EXPECT_EQ(hook_activity_from_text(hook_activity_to_text(sample())), sample());
}

TEST(ActivityStore, PruneRemovesOnlyOldRecordsOfUnrecordedSessions) {
  TempDir dir("vorda-activity");
  const std::string root = dir.path().string();
  // Sets both access and modification time to kStoreNow minus the age; prune reads the
  // modification time.
  auto touch = [&](const std::string& file, long long age_seconds) {
    write_file(dir.path() / file, "{}");
    const long long when = kStoreNow.unix_seconds() - age_seconds;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, (dir.path() / file).c_str(), times, 0);
  };
  const long long day = 24 * 3600;
  touch("recorded-old.json", 3 * day);
  touch("gone-old.json", 2 * day);
  touch("gone-young.json", 3600);
  touch("gone-old.json.tmp.99999999.1", 2 * day);
  touch("unrelated.txt", 5 * day);

  // With a 24 h limit: recorded-old stays because it is recorded, gone-old and the old temporary
  // file go, gone-young is only 1 h old, and unrelated.txt is ignored for lacking the .json
  // suffix.
  prune_hook_activity(root, {"recorded-old"}, kStoreNow, std::chrono::hours(24));

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(root)) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"recorded-old.json", "gone-young.json",
                                         "unrelated.txt"}));
}

}  // namespace
}  // namespace vorda
