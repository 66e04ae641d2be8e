#include "activity/record_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "activity/activity_store.h"
#include "test_support.h"

namespace vorda {
namespace {

using testing_support::TempDir;

HookActivity record(ActivityState state, const std::string& detail) {
  HookActivity r;
  r.state = state;
  r.since = Timestamp::from_unix_seconds(1'750'000'000);
  r.at = r.since;
  r.detail = detail;
  // Moved in: copying short literals trips GCC 12's false -Wrestrict at -O3.
  r.session_id = std::string("s");
  r.event = std::string("e");
  return r;
}

// Moves the directory's modification time `seconds` into the past, as if
// nothing had changed in it since.
void age_dir(const std::string& dir, int seconds) {
  const long long when = Timestamp::now().unix_seconds() - seconds;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, dir.c_str(), times, 0);
}

class RecordCacheTest : public ::testing::Test {
 protected:
  // File reads the cache made during `call`.
  template <class F>
  std::uint64_t reads_during(F call) {
    const std::uint64_t before = record_cache_file_reads();
    call();
    return record_cache_file_reads() - before;
  }

  TempDir root_{"vorda-record-cache"};
  const std::string dir_ = (root_.path() / "activity").string();
  const std::vector<std::string> names_ = {"a", "b", "none"};
};

TEST_F(RecordCacheTest, AStillDirectoryIsReadOnceAndAChangeIsSeenAtOnce) {
  ASSERT_TRUE(
      write_hook_activity(dir_, "a", record(ActivityState::kWorking, "1"))
          .ok());
  ASSERT_TRUE(
      write_hook_activity(dir_, "b", record(ActivityState::kWaiting, "2"))
          .ok());
  age_dir(dir_, 5);

  std::map<std::string, HookActivity> seen;
  EXPECT_EQ(reads_during([&] { seen = cached_hook_records(dir_, names_); }),
            3u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.at("a").detail, "1");
  EXPECT_EQ(reads_during([&] { seen = cached_hook_records(dir_, names_); }),
            0u);
  EXPECT_EQ(seen.at("b").detail, "2");

  // A hook replaces a record: the next list shows it.
  ASSERT_TRUE(
      write_hook_activity(dir_, "a", record(ActivityState::kNeedsYou, "3"))
          .ok());
  EXPECT_EQ(reads_during([&] { seen = cached_hook_records(dir_, names_); }),
            3u);
  EXPECT_EQ(seen.at("a").state, ActivityState::kNeedsYou);
  EXPECT_EQ(seen.at("a").detail, "3");
  // Just changed, so not trusted yet: read again, until it has settled.
  EXPECT_EQ(reads_during([&] { cached_hook_records(dir_, names_); }), 3u);
  age_dir(dir_, 5);
  EXPECT_EQ(reads_during([&] { cached_hook_records(dir_, names_); }), 3u);
  EXPECT_EQ(reads_during([&] { cached_hook_records(dir_, names_); }), 0u);

  // A session listed for the first time is read on its own.
  EXPECT_EQ(reads_during([&] { cached_hook_records(dir_, {"a", "new"}); }), 1u);
}

TEST_F(RecordCacheTest, NoDirectoryMeansNoRecords) {
  EXPECT_EQ(reads_during([&] {
              EXPECT_TRUE(cached_hook_records(dir_, names_).empty());
            }),
            0u);
  ASSERT_TRUE(
      write_hook_activity(dir_, "b", record(ActivityState::kEnded, "x")).ok());
  auto seen = cached_hook_records(dir_, names_);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.at("b").state, ActivityState::kEnded);
}

TEST_F(RecordCacheTest, AnotherDirectoryIsNeverAnsweredFromTheCopy) {
  ASSERT_TRUE(
      write_hook_activity(dir_, "a", record(ActivityState::kWorking, "here"))
          .ok());
  age_dir(dir_, 5);
  cached_hook_records(dir_, names_);
  TempDir other("vorda-record-cache");
  const std::string other_dir = (other.path() / "activity").string();
  ASSERT_TRUE(write_hook_activity(other_dir, "a",
                                  record(ActivityState::kWaiting, "there"))
                  .ok());
  age_dir(other_dir, 5);
  EXPECT_EQ(cached_hook_records(other_dir, names_).at("a").detail, "there");
  EXPECT_EQ(cached_hook_records(dir_, names_).at("a").detail, "here");
}

}  // namespace
}  // namespace vorda
