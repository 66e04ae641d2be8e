/*
 * Tests how wrap orders and classifies causes and how errno values become kinds and messages. It
 * also covers the HTTP and exit status of every kind, the layout of error reports, and Result's
 * value-or-error behaviour.
 */
#include "error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "console.h"

namespace vorda {
namespace {

TEST(ErrorTest, WrapPutsInnerErrorFirstInTheChain) {
  // The two-argument constructor gives an error with one existing cause, so wrapping it yields the
  // inner message followed by the inner causes.
  Error inner("disk on fire", {"spark"});
  Error outer = Error::wrap("read state file /x", inner);
  EXPECT_EQ(outer.message, "read state file /x");
  ASSERT_EQ(outer.causes.size(), 2u);
  EXPECT_EQ(outer.causes[0], "disk on fire");
  EXPECT_EQ(outer.causes[1], "spark");
}

TEST(ErrorTest, OsErrorCarriesSystemTextAndNumber) {
  // The expected text is the C library's strerror wording, so this check depends on the platform's
  // messages.
  EXPECT_EQ(os_error(ENOENT).message, "No such file or directory (os error 2)");
  Error e = os_error("write daemon.pid", EACCES);
  EXPECT_EQ(e.message, "write daemon.pid");
  ASSERT_EQ(e.causes.size(), 1u);
  EXPECT_EQ(e.causes[0], "Permission denied (os error 13)");
}

TEST(ErrorKindTest, NewErrorsAreInternalAndWrapKeepsTheInnerKind) {
  EXPECT_EQ(Error("x").kind, ErrorKind::internal);
  EXPECT_EQ(Error("x", {"y"}).kind, ErrorKind::internal);
  Error inner(ErrorKind::refused, "Permission denied");
  Error outer = Error::wrap("read state file /x", inner);
  EXPECT_EQ(outer.kind, ErrorKind::refused);
  // Wrapped twice, the kind still comes through.
  EXPECT_EQ(Error::wrap("load state", outer).kind, ErrorKind::refused);
  // With an explicit kind, the chosen kind wins over the inner one, while the cause chain is built
  // the same way.
  Error chosen = Error::wrap(ErrorKind::conflict, "open tab", inner);
  EXPECT_EQ(chosen.kind, ErrorKind::conflict);
  ASSERT_EQ(chosen.causes.size(), 1u);
  EXPECT_EQ(chosen.causes[0], "Permission denied");
}

TEST(ErrorKindTest, OsErrorsTakeTheirKindFromErrno) {
  struct Case {
    int errnum;
    ErrorKind kind;
  };
  // EIO and 0 are absent from the errno mapping, so they exercise the internal fallback.
  const Case cases[] = {
      {ENOENT, ErrorKind::not_found},   {ENOTDIR, ErrorKind::not_found},
      {EACCES, ErrorKind::refused},     {EPERM, ErrorKind::refused},
      {EROFS, ErrorKind::refused},      {ETIMEDOUT, ErrorKind::timed_out},
      {EBUSY, ErrorKind::busy},         {EAGAIN, ErrorKind::busy},
      {ETXTBSY, ErrorKind::busy},       {EEXIST, ErrorKind::conflict},
      {EINVAL, ErrorKind::bad_input},   {ENAMETOOLONG, ErrorKind::bad_input},
      {EFBIG, ErrorKind::too_large},    {EIO, ErrorKind::internal},
      {0, ErrorKind::internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(error_kind_of_errno(c.errnum), c.kind);
    EXPECT_EQ(os_error(c.errnum).kind, c.kind);
    // The context form keeps the OS error's kind.
    EXPECT_EQ(os_error("open x", c.errnum).kind, c.kind);
  }
}

TEST(ErrorKindTest, HttpStatusAndExitStatusOfEveryKind) {
  struct Case {
    ErrorKind kind;
    int http;
    const char* name;
  };
  // Each row pins a kind's HTTP status and log name together, so a change to either mapping shows
  // up here.
  const Case cases[] = {
      {ErrorKind::not_found, 404, "not found"},
      {ErrorKind::bad_input, 400, "bad input"},
      {ErrorKind::conflict, 409, "conflict"},
      {ErrorKind::busy, 503, "busy"},
      {ErrorKind::timed_out, 504, "timed out"},
      {ErrorKind::refused, 403, "refused"},
      {ErrorKind::too_large, 413, "too large"},
      {ErrorKind::internal, 500, "internal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http_status_of(c.kind), c.http);
    EXPECT_STREQ(error_kind_name(c.kind), c.name);
    // Every failure exits 1: 0 is success and 2 the parser's usage errors.
    EXPECT_EQ(exit_status_of(c.kind), 1);
  }
}

TEST(ErrorReportTest, Layouts) {
  struct Case {
    Error error;
    const char* expected;
  };
  // The cases cover no causes, a single unnumbered cause indented four spaces, several numbered
  // causes, and multi-line causes whose later lines are indented to the cause text.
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
  // Result converts implicitly from a value or an Error, so both can be assigned directly.
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = Error("nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "nope");
  // A default-constructed Status is success.
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error("x");
  EXPECT_FALSE(failed.ok());
}

}  // namespace
}  // namespace vorda
