/*
 * Tests the shared session list against fake tmux scripts put first on PATH. A slow one shows that
 * callers who overlap share one tmux run while callers in turn each start their own. One that
 * never answers shows that every waiter gets the single call's timeout error.
 */
#include "tmux/shared_session_list.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tmux/tmux.h"

namespace vorda {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// A tmux on PATH that takes a while to list two sessions, so that callers
// started together surely meet while it runs.
class SlowTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script = dir_.path().string() + "/tmux";
    // Sleeps 0.3 s so all callers arrive while it runs, then prints two list-sessions lines; "b c:
    // 1 windows" checks that a name keeps its space and ends at the colon.
    std::ofstream(script) << "#!/bin/sh\nsleep 0.3\nprintf 'a: 1 windows\\nb c: 1 windows\\n'\n";
    ::chmod(script.c_str(), 0755);
    path_.emplace("PATH", dir_.path().string() + ":" + std::getenv("PATH"));
  }
  TempDir dir_{"vorda-slow-tmux"};
  std::optional<ScopedEnv> path_;
};

TEST_F(SlowTmux, ConcurrentCallersShareOneCall) {
  constexpr int kCallers = 16;
  const std::uint64_t calls = tmux_list_sessions_call_count();
  // The latch releases all sixteen threads at once; the call counter, read before and after, must
  // grow by exactly one.
  std::latch start(kCallers);
  std::vector<std::vector<std::string>> seen(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      auto names = tmux_list_sessions_shared();
      if (names.ok()) seen[i] = *names;
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(tmux_list_sessions_call_count(), calls + 1);
  for (const auto& names : seen) {
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b c"}));
  }
}

TEST_F(SlowTmux, NothingIsKeptAfterTheCall) {
  const std::uint64_t calls = tmux_list_sessions_call_count();
  EXPECT_EQ(tmux_list_sessions_shared()->size(), 2u);
  EXPECT_EQ(tmux_list_sessions_shared()->size(), 2u);
  // Two calls one after the other each start tmux: the second finds no call in flight, so nothing
  // from the first was kept.
  EXPECT_EQ(tmux_list_sessions_call_count(), calls + 2);
}

// A tmux that never answers: the one call runs out of time and every caller
// that was waiting on it is woken with its error, none left hanging.
TEST(SharedSessionListHang, WaitersAreWokenWithTheError) {
  TempDir dir("vorda-hung-tmux");
  const std::string script = dir.path().string() + "/tmux";
  // exec replaces the shell with sleep, so the process that runs out of time is the sleep itself,
  // with no shell left between.
  std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n";
  ::chmod(script.c_str(), 0755);
  ScopedEnv path("PATH", dir.path().string() + ":" + std::getenv("PATH"));
  ScopedEnv limit("VORDA_RC_TMUX_TIMEOUT_SECS", "1");

  constexpr int kCallers = 8;
  const std::uint64_t calls = tmux_list_sessions_call_count();
  std::latch start(kCallers);
  std::vector<std::optional<Error>> errors(kCallers);
  std::vector<std::thread> callers;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      auto names = tmux_list_sessions_shared();
      if (!names.ok()) errors[i] = names.error();
    });
  }
  for (std::thread& t : callers) t.join();
  // Under four seconds with a one-second limit: waiters are woken by the one timed-out call rather
  // than each waiting out a call of its own.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
  EXPECT_EQ(tmux_list_sessions_call_count(), calls + 1);
  for (const auto& error : errors) {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ErrorKind::timed_out);
    EXPECT_EQ(error->message, "tmux did not answer in 1 s");
  }
}

}  // namespace
}  // namespace vorda
