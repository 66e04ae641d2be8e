#include "server/request_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorda {
namespace {

using namespace std::chrono_literals;

TEST(RequestQueue, FullQueueBlocksTheProducerUntilATakeInOrder) {
  RequestQueue<int> queue(2);
  int a = 1, b = 2, c = 3;
  ASSERT_TRUE(queue.push(a));
  ASSERT_TRUE(queue.push(b));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    pushed = queue.push(c);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed.load());  // the third waits for room
  EXPECT_EQ(queue.pop(), 1);
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(queue.pop(), 2);
  EXPECT_EQ(queue.pop(), 3);
  EXPECT_EQ(queue.size(), 0u);
}

TEST(RequestQueue, CloseWakesBlockedProducerAndConsumers) {
  RequestQueue<int> full(1);
  int one = 1, two = 2;
  ASSERT_TRUE(full.push(one));
  std::atomic<int> result{-1};
  std::thread producer([&] { result = full.push(two) ? 1 : 0; });

  RequestQueue<int> empty(4);
  std::atomic<int> woken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 3; ++i) {
    consumers.emplace_back([&] {
      if (!empty.pop()) ++woken;
    });
  }
  std::this_thread::sleep_for(50ms);
  full.close();
  empty.close();
  producer.join();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(result.load(), 0);  // refused, the item stays with the caller
  EXPECT_EQ(two, 2);
  EXPECT_EQ(woken.load(), 3);
  EXPECT_FALSE(full.pop());
}

TEST(RequestQueue, EveryItemIsTakenOnceAndInQueueOrder) {
  // Items reach idle consumers directly and queued ones in turn; either way
  // each is taken exactly once and every consumer sees them in order.
  RequestQueue<int> queue(8);
  constexpr int kItems = 20000;
  constexpr int kConsumers = 4;
  std::vector<std::vector<int>> taken(kConsumers);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      while (auto item = queue.pop()) taken[c].push_back(*item);
    });
  }
  for (int i = 0; i < kItems; ++i) {
    int item = i;
    ASSERT_TRUE(queue.push(item));
    if (i % 1000 == 0) std::this_thread::sleep_for(1ms);  // let all go idle
  }
  while (queue.size() > 0) std::this_thread::sleep_for(1ms);
  queue.close();
  for (auto& t : consumers) t.join();

  std::vector<int> all;
  for (const auto& mine : taken) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace vorda
