#include "changes/single_flight_cache.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorda {
namespace {

using namespace std::chrono_literals;

// Callers that arrive while a value is computed wait for it: one load for
// the whole crowd, all holding the same value.
TEST(SingleFlightCache, ConcurrentCallersShareOneLoad) {
  SingleFlightCache<int> cache(10s, 4);
  std::atomic<int> loads{0};
  std::atomic<bool> release{false};
  const auto slow_load = [&]() -> Result<int> {
    ++loads;
    while (!release) std::this_thread::sleep_for(1ms);
    return 42;
  };
  std::vector<std::thread> callers;
  std::vector<const int*> seen(16, nullptr);
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&, i] {
      auto v = cache.get("tree", slow_load);
      if (v.ok()) seen[i] = v->get();
    });
  }
  // Everyone is in before the load may finish.
  std::this_thread::sleep_for(50ms);
  release = true;
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(loads, 1);
  for (const int* p : seen) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(*p, 42);
  }
}

TEST(SingleFlightCache, ReusedWithinTheWindowAndReloadedAfter) {
  SingleFlightCache<int> cache(100ms, 4);
  int loads = 0;
  const auto load = [&]() -> Result<int> { return ++loads; };
  EXPECT_EQ(**cache.get("k", load), 1);
  EXPECT_EQ(**cache.get("k", load), 1);
  ASSERT_TRUE(cache.peek("k").has_value());
  EXPECT_EQ(**cache.get("other", load), 2);  // keys do not share values
  std::this_thread::sleep_for(120ms);
  EXPECT_FALSE(cache.peek("k").has_value());
  EXPECT_EQ(**cache.get("k", load), 3);
}

// A failing command is not rerun by every poll either.
TEST(SingleFlightCache, FailuresAreKeptForTheWindow) {
  SingleFlightCache<int> cache(10s, 4);
  int loads = 0;
  const auto failing = [&]() -> Result<int> {
    ++loads;
    return Error(ErrorKind::timed_out, "timed out after 10s");
  };
  for (int i = 0; i < 3; ++i) {
    auto v = cache.get("k", failing);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().kind, ErrorKind::timed_out);
  }
  EXPECT_EQ(loads, 1);
}

TEST(SingleFlightCache, BoundedLeastRecentlyUsedGoesFirst) {
  SingleFlightCache<int> cache(10s, 2);
  int loads = 0;
  const auto load = [&]() -> Result<int> { return ++loads; };
  (void)cache.get("a", load);
  std::this_thread::sleep_for(2ms);
  (void)cache.get("b", load);
  std::this_thread::sleep_for(2ms);
  (void)cache.get("a", load);  // "b" is now the least recently used
  std::this_thread::sleep_for(2ms);
  (void)cache.get("c", load);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.peek("a").has_value());
  EXPECT_FALSE(cache.peek("b").has_value());
  EXPECT_EQ(loads, 3);
}

}  // namespace
}  // namespace vorda
