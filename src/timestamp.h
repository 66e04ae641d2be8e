// UTC instants with nanosecond precision, written as RFC 3339 with "Z".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorda {

struct Timestamp {
  std::chrono::sys_time<std::chrono::nanoseconds> time{};

  static Timestamp now();
  static Timestamp from_unix_seconds(long long seconds);

  // "2026-04-27T09:15:02Z", "...02.250Z", "...02.123456Z" or "...02.123456789Z":
  // 0, 3, 6 or 9 fraction digits, whichever is the shortest exact form.
  std::string to_rfc3339() const;
  // Any RFC 3339 date-time with "Z" or a numeric offset; nullopt otherwise.
  static std::optional<Timestamp> parse_rfc3339(std::string_view text);

  long long unix_seconds() const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

}  // namespace vorda
