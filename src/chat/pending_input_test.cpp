#include "chat/pending_input.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// `vorda-rc input` requests queue texts on some workers while tabs poll on
// others. Every text comes out exactly once, and whoever polls a name sees
// each producer's texts in the order they were queued.
TEST(PendingInputTable, ConcurrentPushesAndPollsHandOutEveryTextOnceInOrder) {
  PendingInputTable table;
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 300;
  constexpr int kTotal = kProducers * kPerProducer;
  const std::vector<std::string> names = {"tab-a", "tab-b"};

  std::atomic<int> taken{0};
  std::atomic<int> refused{0};
  // Per consumer: (name, producer, index) in the order it got them.
  struct Got {
    std::string name;
    int producer;
    int index;
  };
  std::vector<std::vector<Got>> got(kConsumers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      const std::string& name = names[p % names.size()];
      for (int i = 0; i < kPerProducer; ++i) {
        if (table.push(name, std::to_string(p) + ":" + std::to_string(i)) !=
            PendingInputTable::PushOutcome::kQueued) {
          ++refused;
        }
      }
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      while (taken.load() + refused.load() < kTotal) {
        bool any = false;
        for (const std::string& name : names) {
          if (auto text = table.pop(name)) {
            const auto colon = text->find(':');
            got[c].push_back({name, std::stoi(text->substr(0, colon)),
                              std::stoi(text->substr(colon + 1))});
            ++taken;
            any = true;
          }
          (void)table.name_count();
        }
        if (!any) std::this_thread::yield();
      }
    });
  }
  for (auto& t : threads) t.join();

  ASSERT_EQ(refused.load(), 0);
  std::set<std::pair<int, int>> seen;
  for (const auto& consumer : got) {
    std::map<int, int> last_index;  // producer -> index last seen
    for (const Got& g : consumer) {
      EXPECT_EQ(g.name, names[g.producer % names.size()]);
      EXPECT_TRUE(seen.insert({g.producer, g.index}).second)
          << "handed out twice: " << g.producer << ":" << g.index;
      auto last = last_index.find(g.producer);
      if (last != last_index.end()) {
        EXPECT_GT(g.index, last->second) << "out of order for " << g.producer;
      }
      last_index[g.producer] = g.index;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kTotal));
  for (const std::string& name : names) EXPECT_EQ(table.pop(name), std::nullopt);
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
