#include "error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "console.h"

namespace vorda {
namespace {

TEST(ErrorTest, WrapPutsInnerErrorFirstInTheChain) {
  Error inner("disk on fire", {"spark"});
  Error outer = Error::wrap("read state file /x", inner);
  EXPECT_EQ(outer.message, "read state file /x");
  ASSERT_EQ(outer.causes.size(), 2u);
  EXPECT_EQ(outer.causes[0], "disk on fire");
  EXPECT_EQ(outer.causes[1], "spark");
}

TEST(ErrorTest, OsErrorCarriesSystemTextAndNumber) {
  EXPECT_EQ(os_error(ENOENT).message, "No such file or directory (os error 2)");
  Error e = os_error("write daemon.pid", EACCES);
  EXPECT_EQ(e.message, "write daemon.pid");
  ASSERT_EQ(e.causes.size(), 1u);
  EXPECT_EQ(e.causes[0], "Permission denied (os error 13)");
}

TEST(ErrorReportTest, Layouts) {
  struct Case {
    Error error;
    const char* expected;
  };
  const Case cases[] = {
      {Error("not found"), "Error: not found\n"},
      {Error("parse state file /h/.vorda-rc/state.json",
             {"missing field `label` at line 3 column 5"}),
       "Error: parse state file /h/.vorda-rc/state.json\n\nCaused by:\n"
       "    missing field `label` at line 3 column 5\n"},
      {Error("top", {"middle", "bottom"}),
       "Error: top\n\nCaused by:\n    0: middle\n    1: bottom\n"},
      {Error("top", {"two\nlines"}),
       "Error: top\n\nCaused by:\n    two\n    lines\n"},
      {Error("top", {"a\nb", "c"}),
       "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_error_report(c.error), c.expected);
  }
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = Error("nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "nope");
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error("x");
  EXPECT_FALSE(failed.ok());
}

}  // namespace
}  // namespace vorda
