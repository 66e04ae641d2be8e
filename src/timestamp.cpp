/*
 * Converts Timestamp values to and from RFC 3339 text in UTC. Writing splits the instant into a
 * calendar day, a time of day and a sub-second remainder, then prints the shortest exact fraction.
 * Parsing moves one cursor through the text with read_digits and expect, each of which advances it
 * only on success. It then checks the calendar and clock fields, folds the offset into UTC
 * seconds, and refuses instants whose nanosecond count would not fit in 64 bits.
 */
#include "timestamp.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace vorda {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads exactly `count` decimal digits at `pos`, advancing it.
bool read_digits(std::string_view text, size_t& pos, size_t count, int& out) {
  // Text that is too short fails before any character is read, so the loop never indexes past the
  // end; `out` is written only on success.
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Timestamp Timestamp::now() {
  return Timestamp{std::chrono::time_point_cast<nanoseconds>(
      std::chrono::system_clock::now())};
}

Timestamp Timestamp::from_unix_seconds(long long secs) {
  return Timestamp{std::chrono::sys_time<nanoseconds>(seconds(secs))};
}

long long Timestamp::unix_seconds() const {
  // Truncate toward negative infinity so that fractions never round up.
  return std::chrono::floor<seconds>(time).time_since_epoch().count();
}

std::string Timestamp::to_rfc3339() const {
  // Using floor rather than truncation puts an instant before the epoch on the earlier day: -0.5 s
  // gives 1969-12-31 with an in-day remainder of 23:59:59.500.
  auto day = std::chrono::floor<days>(time);
  std::chrono::year_month_day ymd{day};
  auto in_day = time - day;
  auto secs = std::chrono::floor<seconds>(in_day);
  long long nanos = (in_day - secs).count();
  std::chrono::hh_mm_ss<seconds> hms{secs};

  std::string out = fmt::format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // 250000000 ns divides by 1000000 and prints .250. 123456000 fails that test but divides by 1000
  // and prints .123456. 1 prints .000000001, and 0 adds no fraction.
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += 'Z';
  return out;
}

std::optional<Timestamp> Timestamp::parse_rfc3339(std::string_view text) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  char separator = text[pos++];
  if (separator != 'T' && separator != 't' && separator != ' ') {
    return std::nullopt;
  }
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }

  // Any number of fraction digits; precision beyond nanoseconds is dropped.
  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // Each digit is weighted by its place, so .5 gives 500000000. After nine digits, integer
    // division has brought scale to 0, so later digits add nothing and the value is never rounded.
    long long scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  long long offset_minutes = 0;
  if (pos >= text.size()) return std::nullopt;
  char zone = text[pos++];
  if (zone == 'Z' || zone == 'z') {
    offset_minutes = 0;
  } else if (zone == '+' || zone == '-') {
    int off_hours = 0, off_minutes = 0;
    if (!read_digits(text, pos, 2, off_hours) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, off_minutes)) {
      return std::nullopt;
    }
    if (off_hours > 23 || off_minutes > 59) return std::nullopt;
    offset_minutes = off_hours * 60 + off_minutes;
    // The offset says how far local time is ahead of UTC and is subtracted below: 11:15:02+02:00
    // becomes 09:15:02 UTC, and -04:30 adds 270 minutes.
    if (zone == '-') offset_minutes = -offset_minutes;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  std::chrono::year_month_day ymd{std::chrono::year(year),
                                  std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  // ok() rejects months outside 1 to 12 and days the month lacks, such as 2025-02-29. Second 60 is
  // refused, so leap seconds do not parse.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  // Nanoseconds in 64 bits reach from 1677 to 2262; outside that the
  // instant cannot be held, so the text is refused rather than wrapped.
  long long utc_seconds =
      std::chrono::sys_days(ymd).time_since_epoch().count() * 86400LL +
      hour * 3600LL + minute * 60LL + second - offset_minutes * 60LL;
  // The extra second of margin leaves room for the fraction added below, which is under one
  // second, so seconds plus nanos still fits the 64-bit nanosecond count.
  constexpr long long kLimit = std::numeric_limits<long long>::max() / 1000000000LL - 1;
  if (utc_seconds > kLimit || utc_seconds < -kLimit) return std::nullopt;
  return Timestamp{std::chrono::sys_time<nanoseconds>(
      seconds(utc_seconds) + nanoseconds(nanos))};
}

}  // namespace vorda
