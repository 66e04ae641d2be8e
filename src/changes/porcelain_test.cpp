/*
 * Feeds hand-written git output to both parsers and checks the statuses, paths, branch fields and
 * counts they produce, and checks that malformed records make them fail rather than guess.
 */
#include "changes/porcelain.h"

#include <string>

#include <gtest/gtest.h>

namespace vorda {
namespace {

using namespace std::string_literals;

// Records git writes that the real-repository tests do not easily make:
// merge conflicts, a staged add deleted again, a path with spaces, a gone
// upstream, and damaged output.
TEST(Porcelain, StatusRecords) {
  // The s suffix keeps the embedded NULs; a plain literal would end at the first \0 and hold only
  // one record.
  const std::string text =
      "# branch.oid 0123456789abcdef0123456789abcdef01234567\0"
      "# branch.head feature/x\0"
      "# branch.upstream origin/gone\0"
      "1 .M N... 100644 100644 100644 aaaa bbbb dir/with space.txt\0"
      "1 AD N... 000000 100644 000000 0000 cccc added-then-removed.txt\0"
      "u UU N... 100644 100644 100644 100644 h1 h2 h3 conflict.txt\0"
      "2 R. N... 100644 100644 100644 dddd dddd R100 to.txt\0from.txt\0"
      "2 RD N... 100644 100644 000000 eeee eeee R100 moved-away.txt\0src.txt\0"
      "? untracked dir/file\0"
      "! ignored.o\0"s;
  auto report = parse_status_v2(text);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->branch, "feature/x");
  EXPECT_EQ(report->upstream, "origin/gone");
  EXPECT_FALSE(report->ahead.has_value());  // no branch.ab: the upstream is gone
  // Eight entries go in and five come out: the "AD" entry and the ignored one are dropped.
  ASSERT_EQ(report->files.size(), 5u);
  struct Want {
    const char* path;
    FileStatus status;
  };
  const Want want[] = {{"dir/with space.txt", FileStatus::modified},
                       {"conflict.txt", FileStatus::modified},
                       {"to.txt", FileStatus::renamed},
                       {"moved-away.txt", FileStatus::deleted},
                       {"untracked dir/file", FileStatus::untracked}};
  for (std::size_t i = 0; i < report->files.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(report->files[i].path, want[i].path);
    EXPECT_EQ(report->files[i].status, want[i].status);
  }
  EXPECT_EQ(report->files[2].old_path, "from.txt");

  // "(initial)" and "(detached)" leave head and branch empty rather than storing the words.
  auto initial = parse_status_v2("# branch.oid (initial)\0# branch.head (detached)\0"s);
  ASSERT_TRUE(initial.ok());
  EXPECT_FALSE(initial->head.has_value());
  EXPECT_FALSE(initial->branch.has_value());

  // In order: too few fields before a path, an unknown entry kind, branch.ab without a second
  // number, and a rename whose old-path record never arrives.
  for (const std::string& bad : {"1 .M N...\0"s, "x something\0"s, "# branch.ab +1\0"s,
                                 "2 R. N... 100644 100644 100644 d d R100 only-new\0"s}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_status_v2(bad).ok());
  }
}

TEST(Porcelain, NumstatRecords) {
  // The third record is a -z rename: an empty path field, then old.txt and new.txt as records of
  // their own.
  auto entries = parse_numstat("3\t1\tsrc/a b.cpp\0-\t-\tlogo.png\0"
                               "0\t0\t\0old.txt\0new.txt\0"s);
  ASSERT_TRUE(entries.ok()) << entries.error().message;
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].path, "src/a b.cpp");
  EXPECT_EQ((*entries)[0].added, 3u);
  EXPECT_EQ((*entries)[0].removed, 1u);
  EXPECT_TRUE((*entries)[1].binary);
  EXPECT_EQ((*entries)[2].path, "new.txt");

  // In order: only one tab, a count that is not a number, a negative count, and a rename with only
  // one path record.
  for (const std::string& bad : {"3\tsrc\0"s, "x\t1\tp\0"s, "-1\t1\tp\0"s, "1\t1\t\0old-only\0"s}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_numstat(bad).ok());
  }
}

}  // namespace
}  // namespace vorda
