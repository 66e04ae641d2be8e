/*
 * Tests Timestamp formatting, parsing, round trips and Unix-second conversion, mostly through
 * tables run under SCOPED_TRACE so a failing row names its text. Parsed values are checked by
 * formatting them again, so each parse test also relies on to_rfc3339 writing the shortest exact
 * UTC form.
 */
#include "timestamp.h"

#include <gtest/gtest.h>

namespace vorda {
namespace {

using std::chrono::nanoseconds;

// Builds an instant directly from seconds and nanoseconds since the epoch, without going through
// the parser, so the writer is tested on its own. The nanos are added to the seconds, so at(-1,
// 500000000) is half a second before the epoch.
Timestamp at(long long unix_seconds, long long nanos) {
  return Timestamp{std::chrono::sys_time<nanoseconds>(
      std::chrono::seconds(unix_seconds) + nanoseconds(nanos))};
}

TEST(TimestampTest, WritesShortestExactFraction) {
  // 2026-04-27T09:15:02Z
  const long long base = 1777281302;
  struct Case {
    long long nanos;
    const char* text;
  } cases[] = {
      {0, "2026-04-27T09:15:02Z"},
      {250000000, "2026-04-27T09:15:02.250Z"},
      {500000000, "2026-04-27T09:15:02.500Z"},
      {1000000, "2026-04-27T09:15:02.001Z"},
      {123456000, "2026-04-27T09:15:02.123456Z"},
      {1000, "2026-04-27T09:15:02.000001Z"},
      {123456789, "2026-04-27T09:15:02.123456789Z"},
      {1, "2026-04-27T09:15:02.000000001Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(at(base, c.nanos).to_rfc3339(), c.text);
  }
}

TEST(TimestampTest, WritesDatesAcrossTheCalendar) {
  EXPECT_EQ(at(0, 0).to_rfc3339(), "1970-01-01T00:00:00Z");
  // 2000 is divisible by 400, so it is a leap year and February 29 exists.
  EXPECT_EQ(at(951782400, 0).to_rfc3339(), "2000-02-29T00:00:00Z");
  EXPECT_EQ(at(7258118399, 0).to_rfc3339(), "2199-12-31T23:59:59Z");
  // Before the epoch the fraction still counts forward from the second.
  EXPECT_EQ(at(-1, 500000000).to_rfc3339(), "1969-12-31T23:59:59.500Z");
}

TEST(TimestampTest, ParsesOffsetsToUtc) {
  struct Case {
    const char* text;
    const char* utc;
  } cases[] = {
      {"2026-04-27T09:15:02Z", "2026-04-27T09:15:02Z"},
      {"2026-04-27t09:15:02z", "2026-04-27T09:15:02Z"},
      {"2026-04-27T11:15:02+02:00", "2026-04-27T09:15:02Z"},
      {"2026-04-27T04:45:02-04:30", "2026-04-27T09:15:02Z"},
      {"2026-04-27T00:30:00+01:00", "2026-04-26T23:30:00Z"},
      {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00Z"},
      {"2026-04-27T09:15:02+00:00", "2026-04-27T09:15:02Z"},
      {"2026-04-27T09:15:02.5Z", "2026-04-27T09:15:02.500Z"},
      {"2026-04-27T09:15:02.123456789Z", "2026-04-27T09:15:02.123456789Z"},
      // Digits past nanoseconds are dropped, not rounded.
      {"2026-04-27T09:15:02.1234567899Z", "2026-04-27T09:15:02.123456789Z"},
      {"2026-04-27T11:15:02.250+02:00", "2026-04-27T09:15:02.250Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Timestamp::parse_rfc3339(c.text);
    // ASSERT ends this row before an empty optional would be dereferenced.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->to_rfc3339(), c.utc);
  }
}

TEST(TimestampTest, RejectsTextThatIsNotRfc3339) {
  // Each text fails a different step of the parser: a missing part, a malformed offset, calendar
  // or clock fields out of range, leading or trailing characters, a wrong separator, or an instant
  // outside the 64-bit nanosecond range.
  const char* cases[] = {
      "",
      "2026-04-27",
      "2026-04-27T09:15:02",          // no offset
      "2026-04-27T09:15Z",            // no seconds
      "2026-04-27T09:15:02.Z",        // dot without digits
      "2026-04-27T09:15:02+0200",     // offset without colon
      "2026-04-27T09:15:02+2:00",
      "2026-13-01T00:00:00Z",
      "2026-02-30T00:00:00Z",
      "2025-02-29T00:00:00Z",
      "2026-04-27T24:00:00Z",
      "2026-04-27T09:60:00Z",
      "2026-04-27T09:15:02Zjunk",
      " 2026-04-27T09:15:02Z",
      "2026/04/27T09:15:02Z",
      "2026-04-27X09:15:02Z",
      "1777281302",
      // Beyond what nanoseconds in 64 bits can hold: refused, not wrapped.
      "9999-12-31T23:59:59Z",
      "1600-01-01T00:00:00Z",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Timestamp::parse_rfc3339(text).has_value());
  }
}

TEST(TimestampTest, RoundTripsAtFullPrecision) {
  // Equality holds only if to_rfc3339 loses no digit of the fraction that now() carries and
  // parse_rfc3339 reads every digit back.
  Timestamp now = Timestamp::now();
  auto back = Timestamp::parse_rfc3339(now.to_rfc3339());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, now);
}

TEST(TimestampTest, UnixSecondsTruncateTowardThePast) {
  EXPECT_EQ(at(1777281302, 999999999).unix_seconds(), 1777281302);
  // at(-1, 500000000) is -0.5 s. Flooring gives -1, whereas truncation toward zero would give 0.
  EXPECT_EQ(at(-1, 500000000).unix_seconds(), -1);
  EXPECT_EQ(Timestamp::from_unix_seconds(42).unix_seconds(), 42);
  EXPECT_EQ(Timestamp::from_unix_seconds(42).to_rfc3339(),
            "1970-01-01T00:00:42Z");
}

}  // namespace
}  // namespace vorda
