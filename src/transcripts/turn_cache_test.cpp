/*
 * Tests of the process-wide turn cache, through the public load and peek calls and its counters.
 * Each test writes transcripts into the ScopedHome fixture, sets their times, then checks when a
 * load parses again, what the cached entry holds, how failures and eviction leave the cache and
 * the in-flight lock table, and how concurrent callers share one parse. Parse counts are read as
 * deltas, since the counters are never reset.
 */
#include "transcripts/turn_cache.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using transcript_testing::record;
using testing_support::ScopedHome;

class TurnCacheTest : public ::testing::Test {
 protected:
  // The cache and the lock table outlive each test, so both are emptied before and after;
  // otherwise one test's entries would become another's hits or count toward its capacity.
  void SetUp() override { turn_cache_clear_for_tests(); }
  void TearDown() override { turn_cache_clear_for_tests(); }
  ScopedHome home;
};

TEST_F(TurnCacheTest, HitDoesNotParseAgainAndChangesDo) {
  home.write("u", record("user", R"("one")"));
  home.set_mtime("u", 1700000000, 5);
  std::uint64_t parses = turn_cache_parse_count();

  auto first = load_conversation("u");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 1u);
  auto second = load_conversation("u");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(turn_cache_parse_count(), parses + 1) << "a hit parsed again";

  // Appending a line: parsed again, the new turn shows.
  home.append("u", record("assistant", R"("two")"));
  // Keeping the old time means only the size changed; lookup_valid still misses on size, and an
  // extended reading counts as a parse just like a full one.
  home.set_mtime("u", 1700000000, 5);  // same time, new size
  auto appended = load_conversation("u");
  ASSERT_TRUE(appended.ok());
  EXPECT_EQ(appended->size(), 2u);
  EXPECT_EQ(turn_cache_parse_count(), parses + 2);

  // Touching: same size, new nanoseconds only.
  home.set_mtime("u", 1700000000, 6);
  ASSERT_TRUE(load_conversation("u").ok());
  EXPECT_EQ(turn_cache_parse_count(), parses + 3);

  // Unchanged again: a hit.
  ASSERT_TRUE(load_conversation("u").ok());
  EXPECT_EQ(turn_cache_parse_count(), parses + 3);
}

TEST_F(TurnCacheTest, CachedEntryKeepsLatestTexts) {
  home.write("u", record("user", R"("first question")") +
                      record("assistant", R"([{"type":"text","text":"answer one"}])") +
                      record("user", R"([{"type":"tool_result","content":"r"}])") +
                      record("assistant", R"([{"type":"text","text":"\n\nanswer two"},{"type":"tool_use","name":"x"}])"));
  // Peek never reads the file system, so nothing is found before the first load.
  EXPECT_EQ(peek_cached_conversation("u"), nullptr);
  ASSERT_TRUE(load_conversation("u").ok());
  auto cached = peek_cached_conversation("u");
  ASSERT_NE(cached, nullptr);
  // last_text_preview walks the last reply's blocks backwards, passing over the tool_use block to
  // reach the text block.
  EXPECT_EQ(cached->latest_assistant, "answer two");
  // The tool result is not counted as a prompt, so the latest prompt is still the first question.
  EXPECT_EQ(cached->latest_user, "first question");
  EXPECT_EQ(cached->turns_json, turns_to_json(cached->turns).dump());
}

TEST_F(TurnCacheTest, ErrorsLeaveCacheAndLocksAlone) {
  std::size_t locks = inflight_lock_count();
  auto missing = load_conversation("gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "transcript not found: gone");

  std::filesystem::path big = home.transcript("big");
  { std::ofstream(big) << ""; }
  std::filesystem::resize_file(big, MAX_TRANSCRIPT_BYTES + 1);
  // Loading twice shows that a failed load stores nothing and leaves no lock slot behind.
  EXPECT_FALSE(load_conversation("big").ok());
  EXPECT_FALSE(load_conversation("big").ok());
  EXPECT_EQ(inflight_lock_count(), locks);
  EXPECT_EQ(turn_cache_size(), 0u);

  // Deleted after caching: the error, and the stale entry stays.
  home.write("d", record("user", R"("x")"));
  ASSERT_TRUE(load_conversation("d").ok());
  std::filesystem::remove(home.transcript("d"));
  auto deleted = load_conversation("d");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().message, "transcript not found: d");
  // Stat fails before the cache is consulted, so the old entry is neither used nor removed.
  EXPECT_TRUE(turn_cache_contains("d"));
}

TEST_F(TurnCacheTest, ThirtyThirdTranscriptEvictsOldestModificationTime) {
  // Transcript 7 has the oldest time and is read last before the 33rd;
  // eviction goes by the file's age, not by access.
  for (int i = 0; i < 32; ++i) {
    std::string uuid = "t" + std::to_string(i);
    home.write(uuid, record("user", "\"" + uuid + "\""));
    // Transcript 7 gets the oldest time, 1600000000; every other one is newer.
    home.set_mtime(uuid, i == 7 ? 1600000000 : 1700000000 + i);
    ASSERT_TRUE(load_conversation(uuid).ok());
  }
  // This hit refreshes nothing, because eviction looks only at the file time. At the 33rd load,
  // the count of 33 exceeds 32 and t7 goes.
  ASSERT_TRUE(load_conversation("t7").ok());
  EXPECT_EQ(turn_cache_size(), 32u);
  home.write("t32", record("user", R"("new")"));
  ASSERT_TRUE(load_conversation("t32").ok());
  EXPECT_EQ(turn_cache_size(), 32u);
  EXPECT_FALSE(turn_cache_contains("t7"));
  EXPECT_TRUE(turn_cache_contains("t32"));
  EXPECT_TRUE(turn_cache_contains("t0"));

  // A changed transcript already cached is replaced in place.
  home.append("t0", record("user", R"("more")"));
  // The key already exists, so the count stays at 32, nothing is evicted and t1 survives.
  ASSERT_TRUE(load_conversation("t0").ok());
  EXPECT_EQ(turn_cache_size(), 32u);
  EXPECT_TRUE(turn_cache_contains("t1"));
}

TEST_F(TurnCacheTest, ConcurrentMissesParseOnce) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += record(i % 2 ? "assistant" : "user", "\"turn " + std::to_string(i) + "\"");
  }
  home.write("c", text);
  std::uint64_t parses = turn_cache_parse_count();
  std::vector<std::thread> threads;
  std::vector<std::size_t> sizes(10);
  for (int i = 0; i < 10; ++i) {
    // Ten simultaneous misses queue on one InflightLock. The second lookup_valid lets every waiter
    // after the first find the stored entry, so the parse count rises by one.
    threads.emplace_back([&, i] {
      auto turns = load_conversation("c");
      sizes[i] = turns.ok() ? turns->size() : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(turn_cache_parse_count(), parses + 1);
  for (std::size_t s : sizes) EXPECT_EQ(s, 3000u);
}

// Eight workers poll more transcripts than the cache holds while another
// thread keeps appending to some of them: hits, coalesced misses, stores and
// evictions all overlap. No caller may see an entry whose JSON disagrees
// with its turns, or fewer turns than it saw before.
TEST_F(TurnCacheTest, WorkersPollingWhileTranscriptsGrowAndEvict) {
  // Forty transcripts against 32 slots keep store evicting while the workers poll.
  constexpr int kTranscripts = kTurnCacheCapacity + 8;
  constexpr int kWorkers = 8;
  constexpr int kRounds = 6;
  constexpr int kAppends = 60;
  auto uuid_of = [](int i) { return "grow-" + std::to_string(i); };
  for (int i = 0; i < kTranscripts; ++i) {
    home.write(uuid_of(i), record("user", R"("start")"));
  }

  std::atomic<bool> appending{true};
  std::thread appender([&] {
    for (int n = 0; n < kAppends; ++n) {
      // Only grow-0 to grow-3 grow: 60 appends spread over 4 files give 15 each, hence 1 +
      // kAppends / 4 turns at the end.
      home.append(uuid_of(n % 4),
                  record("assistant", "\"more " + std::to_string(n) + "\""));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    appending = false;
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      std::map<int, std::size_t> seen;  // transcript -> turns last seen
      // Runs at least kRounds rounds, and keeps going while appends continue.
      for (int round = 0; round < kRounds || appending.load(); ++round) {
        for (int k = 0; k < kTranscripts; ++k) {
          // The offset of w * 5 starts each worker on a different transcript, so the keys contend
          // in varied orders.
          const int i = (k + w * 5) % kTranscripts;
          auto conv = load_conversation_shared(uuid_of(i));
          if (!conv.ok() ||
              (*conv)->turns_json != turns_to_json((*conv)->turns).dump() ||
              (*conv)->turns.size() < seen[i]) {
            ++failures;
            continue;
          }
          seen[i] = (*conv)->turns.size();
          (void)peek_cached_conversation(uuid_of(i));
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  appender.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(turn_cache_size(), kTurnCacheCapacity);
  for (int i = 0; i < 4; ++i) {
    auto turns = load_conversation(uuid_of(i));
    ASSERT_TRUE(turns.ok());
    EXPECT_EQ(turns->size(), 1u + kAppends / 4) << uuid_of(i);
  }
}

TEST_F(TurnCacheTest, CallersOwnTheirCopies) {
  home.write("o", record("user", R"("keep")"));
  auto turns = load_conversation("o");
  ASSERT_TRUE(turns.ok());
  // load_conversation hands back a copy of the cached turns, so clearing it leaves the entry
  // whole.
  turns->clear();
  auto again = load_conversation("o");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), 1u);
}

}  // namespace
}  // namespace vorda
