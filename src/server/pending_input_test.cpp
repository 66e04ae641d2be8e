#include "server/pending_input.h"

#include <string>

#include <gtest/gtest.h>

namespace vorda {
namespace {

using Clock = PendingInputTable::Clock;

TEST(PendingInputTable, HandsOutEachTextOnceInQueueOrderPerName) {
  PendingInputTable table;
  Clock::time_point t0 = Clock::now();
  EXPECT_EQ(table.pop("never-queued", t0), std::nullopt);
  ASSERT_EQ(table.push("a", "first", t0), PendingInputTable::PushOutcome::kQueued);
  ASSERT_EQ(table.push("b", "other", t0), PendingInputTable::PushOutcome::kQueued);
  ASSERT_EQ(table.push("a", "second", t0), PendingInputTable::PushOutcome::kQueued);
  EXPECT_EQ(table.pop("a", t0), "first");
  EXPECT_EQ(table.pop("a", t0), "second");
  EXPECT_EQ(table.pop("a", t0), std::nullopt);
  EXPECT_EQ(table.pop("b", t0), "other");
  // Names are exact: a different spelling is a different queue.
  table.push("a b", "spaced", t0);
  EXPECT_EQ(table.pop("a+b", t0), std::nullopt);
  EXPECT_EQ(table.pop("a b", t0), "spaced");
}

TEST(PendingInputTable, RefusesTextsBeyondTheQueueBoundAndAcceptsAgainAfterAPoll) {
  PendingInputTable table;
  Clock::time_point t0 = Clock::now();
  for (std::size_t i = 0; i < PendingInputTable::kMaxQueued; ++i) {
    ASSERT_EQ(table.push("busy", std::to_string(i), t0),
              PendingInputTable::PushOutcome::kQueued)
        << i;
  }
  EXPECT_EQ(table.push("busy", "one too many", t0),
            PendingInputTable::PushOutcome::kQueueFull);
  // The bound is per name.
  EXPECT_EQ(table.push("calm", "fine", t0), PendingInputTable::PushOutcome::kQueued);
  EXPECT_EQ(table.pop("busy", t0), "0");
  EXPECT_EQ(table.push("busy", "fits again", t0),
            PendingInputTable::PushOutcome::kQueued);
  for (std::size_t i = 1; i < PendingInputTable::kMaxQueued; ++i) {
    ASSERT_EQ(table.pop("busy", t0), std::to_string(i));
  }
  EXPECT_EQ(table.pop("busy", t0), "fits again");
  EXPECT_EQ(table.pop("busy", t0), std::nullopt);
}

TEST(PendingInputTable, DropsOnlyNamesThatStayedEmptyForAnHour) {
  PendingInputTable table;
  Clock::time_point t0 = Clock::now();
  table.push("idle", "x", t0);
  table.push("waiting", "never polled", t0);
  ASSERT_EQ(table.pop("idle", t0), "x");  // "idle" is empty from t0 on
  ASSERT_EQ(table.name_count(), 2u);

  Clock::time_point almost = t0 + PendingInputTable::kIdleLifetime - std::chrono::seconds(1);
  table.push("fresh", "y", almost);  // sweeps, but nothing is old enough
  EXPECT_EQ(table.name_count(), 3u);

  Clock::time_point later = t0 + PendingInputTable::kIdleLifetime + std::chrono::minutes(2);
  table.push("fresh", "z", later);  // sweeps: "idle" goes, queued texts stay
  EXPECT_EQ(table.name_count(), 2u);
  EXPECT_EQ(table.pop("waiting", later), "never polled");
  EXPECT_EQ(table.pop("idle", later), std::nullopt);

  // A poll of a long-empty name drops it too, and a later text is still taken.
  Clock::time_point much_later = later + PendingInputTable::kIdleLifetime;
  EXPECT_EQ(table.pop("waiting", much_later), std::nullopt);
  EXPECT_EQ(table.name_count(), 1u);
  table.push("waiting", "back", much_later);
  EXPECT_EQ(table.pop("waiting", much_later), "back");
}

// Texts queued for names that are no session at all grew memory without end:
// the table as a whole stops at kMaxNames names holding texts.
TEST(PendingInputTable, RefusesANewNameBeyondTheNameBound) {
  using Outcome = PendingInputTable::PushOutcome;
  PendingInputTable table;
  Clock::time_point t0 = Clock::now();
  for (std::size_t i = 0; i < PendingInputTable::kMaxNames; ++i) {
    ASSERT_EQ(table.push("name-" + std::to_string(i), "x", t0), Outcome::kQueued)
        << i;
  }
  EXPECT_EQ(table.push("one-more", "x", t0), Outcome::kTooManyNames);
  // Names already holding texts still take more.
  EXPECT_EQ(table.push("name-0", "y", t0), Outcome::kQueued);
  // A drained name makes room at once, without waiting for the idle sweep.
  ASSERT_EQ(table.pop("name-1", t0), "x");
  EXPECT_EQ(table.push("one-more", "x", t0), Outcome::kQueued);
  EXPECT_EQ(table.name_count(), PendingInputTable::kMaxNames);
}

TEST(PendingInputTable, RefusesTextsBeyondTheByteBoundAndCountsPolledBytes) {
  using Outcome = PendingInputTable::PushOutcome;
  PendingInputTable table;
  Clock::time_point t0 = Clock::now();
  const std::string four_mib(std::size_t{4} << 20, 'x');
  const std::size_t fit = PendingInputTable::kMaxTotalBytes / four_mib.size();
  for (std::size_t i = 0; i < fit; ++i) {
    ASSERT_EQ(table.push("big-" + std::to_string(i), four_mib, t0), Outcome::kQueued)
        << i;
  }
  EXPECT_EQ(table.total_bytes(), PendingInputTable::kMaxTotalBytes);
  EXPECT_EQ(table.push("big-0", "1", t0), Outcome::kTooManyBytes);
  EXPECT_EQ(table.push("elsewhere", "1", t0), Outcome::kTooManyBytes);
  ASSERT_EQ(table.pop("big-3", t0), four_mib);
  EXPECT_EQ(table.total_bytes(), PendingInputTable::kMaxTotalBytes - four_mib.size());
  EXPECT_EQ(table.push("elsewhere", four_mib, t0), Outcome::kQueued);
  EXPECT_EQ(table.push("elsewhere", "1", t0), Outcome::kTooManyBytes);
}

}  // namespace
}  // namespace vorda
