/*
 * Drives RequestQueue from real threads: a full queue blocking push, close and stop_taking waking
 * blocked producers and idle consumers, items handed straight to waiting consumers, and try_push
 * refusing without taking the item. Several tests sleep for a short while so that other threads
 * reach their waits first. If a thread has not reached its wait by then, the test can still pass
 * without ever using the blocking path it is meant to cover.
 */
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
  // Capacity 2, so after two pushes items_.size() equals capacity_ and the third push waits on
  // not_full_.
  RequestQueue<int> queue(2);
  int a = 1, b = 2, c = 3;
  ASSERT_TRUE(queue.push(a));
  ASSERT_TRUE(queue.push(b));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    pushed = queue.push(c);
  });
  // Gives the producer time to reach the wait; the next check only shows blocking if it did.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed.load());  // the third waits for room
  // This pop frees a slot and notifies not_full_, so the producer appends 3 behind 2 and order
  // stays 1, 2, 3.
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
  // The queue already holds one item at capacity 1, so this push blocks until close.
  std::thread producer([&] { result = full.push(two) ? 1 : 0; });

  RequestQueue<int> empty(4);
  std::atomic<int> woken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 3; ++i) {
    consumers.emplace_back([&] {
      // Each consumer finds an empty queue and parks in idle_; close releases it with an empty
      // item, so pop yields nothing.
      if (!empty.pop()) ++woken;
    });
  }
  std::this_thread::sleep_for(50ms);
  full.close();
  empty.close();
  producer.join();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(result.load(), 0);  // refused, the item stays with the caller
  // push moves only inside hand_over, so a refused item keeps its value.
  EXPECT_EQ(two, 2);
  EXPECT_EQ(woken.load(), 3);
  // close abandons the queued 1: pop checks closed_ before looking at items_.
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
    // The pauses let all four consumers go idle, so later pushes use the direct hand-over path as
    // well as the deque.
    if (i % 1000 == 0) std::this_thread::sleep_for(1ms);  // let all go idle
  }
  while (queue.size() > 0) std::this_thread::sleep_for(1ms);
  queue.close();
  for (auto& t : consumers) t.join();

  std::vector<int> all;
  for (const auto& mine : taken) {
    // There is a single producer pushing in ascending order, so each consumer's share is sorted
    // only if queue order holds; the merged, sorted list equal to 0..19999 shows every item was
    // taken exactly once.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(all[i], i);
}

TEST(RequestQueue, TryPushFailsWhenFullAndKeepsTheItem) {
  // A vector element makes a moved-from item visible, unlike an int.
  RequestQueue<std::vector<int>> queue(1);
  std::vector<int> first{1}, second{2, 2};
  ASSERT_TRUE(queue.try_push(first));
  EXPECT_FALSE(queue.try_push(second));
  EXPECT_EQ(second, (std::vector<int>{2, 2}));  // still the caller's
  EXPECT_EQ(queue.pop(), (std::vector<int>{1}));
  EXPECT_TRUE(queue.try_push(second));
}

TEST(RequestQueue, TryPushHandsStraightToAnIdleConsumer) {
  RequestQueue<int> queue(1);
  std::atomic<int> got{0};
  // value_or(-1) keeps an empty result apart from the 0 the loop reads as "nothing yet".
  std::thread consumer([&] { got = queue.pop().value_or(-1); });
  // Once the consumer waits, an item goes to it without taking queue room.
  for (int i = 0; i < 200 && got.load() == 0; ++i) {
    int item = 7;
    if (queue.try_push(item)) break;
    std::this_thread::sleep_for(5ms);
  }
  consumer.join();
  EXPECT_EQ(got.load(), 7);
}

TEST(RequestQueue, StopTakingDrainsWhatIsQueuedThenEnds) {
  RequestQueue<int> queue(4);
  int a = 1, b = 2, c = 3;
  ASSERT_TRUE(queue.push(a));
  ASSERT_TRUE(queue.push(b));
  queue.stop_taking();
  EXPECT_FALSE(queue.try_push(c));
  // With 2 of 4 slots used, push would not wait anyway; !taking_ makes it return false at once.
  EXPECT_FALSE(queue.push(c));
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_EQ(queue.pop(), 2);
  // Empty and not taking, so pop returns instead of parking.
  EXPECT_EQ(queue.pop(), std::nullopt);
}

TEST(RequestQueue, StopTakingWakesIdleConsumers) {
  RequestQueue<int> queue(4);
  std::vector<std::thread> consumers;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    consumers.emplace_back([&] {
      if (!queue.pop()) ++ended;
    });
  }
  std::this_thread::sleep_for(50ms);
  // Swaps idle_ out and releases every parked consumer with no item.
  queue.stop_taking();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(ended.load(), 3);
}

}  // namespace
}  // namespace vorda
