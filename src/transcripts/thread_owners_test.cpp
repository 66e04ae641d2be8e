#include "transcripts/thread_owners.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorda {
namespace {

class ThreadOwnersTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_thread_owners(); }
  void TearDown() override { clear_thread_owners(); }
};

TEST_F(ThreadOwnersTest, OwnersAreAddedAndReplacedButNeverForgotten) {
  record_thread_owners({{"u1", "vorda-a"}, {"u2", "vorda-a"}});
  std::shared_ptr<const ThreadOwnerMap> before = thread_owners();
  // u1's assistant now runs in another session (the thread was resumed
  // there); u2's process has ended and is not seen any more.
  record_thread_owners({{"u1", "vorda-b"}, {"u3", "vorda-c"}});
  record_thread_owners({});
  EXPECT_EQ(*thread_owners(), (ThreadOwnerMap{{"u1", "vorda-b"},
                                               {"u2", "vorda-a"},
                                               {"u3", "vorda-c"}}));
  // A map handed out earlier is never changed under its reader.
  EXPECT_EQ(*before, (ThreadOwnerMap{{"u1", "vorda-a"}, {"u2", "vorda-a"}}));
}

TEST_F(ThreadOwnersTest, AThreadBelongsToItsOwnerOrToEveryoneWhenUnknown) {
  const ThreadOwnerMap owners = {{"u1", "vorda-a"}};
  struct Case {
    const char* uuid;
    const char* session;
    bool belongs;
  };
  const Case cases[] = {
      {"u1", "vorda-a", true},
      {"u1", "vorda-b", false},
      {"u1", "vorda-a-longer", false},
      {"u2", "vorda-b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uuid) + " in " + c.session);
    EXPECT_EQ(thread_belongs_to(owners, c.uuid, c.session), c.belongs);
  }
}

// The watchdog writes while workers read: every map a reader gets is one
// the writer made whole (ThreadSanitizer checks the rest).
TEST_F(ThreadOwnersTest, ReadersSeeWholeMapsWhileTheWatchdogWrites) {
  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::shared_ptr<const ThreadOwnerMap> owners = thread_owners();
        // Each round writes "a" and "b" with the same owner at once.
        auto a = owners->find("a");
        auto b = owners->find("b");
        if ((a == owners->end()) != (b == owners->end()) ||
            (a != owners->end() && a->second != b->second)) {
          ++torn;
        }
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    const std::string owner = "vorda-" + std::to_string(round);
    record_thread_owners({{"a", owner}, {"b", owner}});
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(thread_owners()->at("a"),
            "vorda-" + std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace vorda
