#include "watchdog/watchdog.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "watchdog/watchdog_test_fixture.h"

namespace vorda {
namespace {

using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::write_file;

class WatchdogLoopTest : public testing_support::WatchdogWorld {};

size_t count_occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// Every tick reports the load error on its own line and leaves the file
// alone; a set flag ends the thread within about a second of pausing.
TEST_F(WatchdogLoopTest, ReportsEachFailedTickAndStopsPromptlyOnShutdown) {
  ScopedEnv interval("VORDA_RC_WATCHDOG_INTERVAL_SECS", "1");
  const std::string broken = "{ this is not json";
  write_file(state_file(), broken);

  std::atomic<bool> shutdown{false};
  ::testing::internal::CaptureStderr();
  std::thread loop([&] { watchdog_loop(shutdown); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto asked = std::chrono::steady_clock::now();
  shutdown = true;
  loop.join();
  auto took = std::chrono::steady_clock::now() - asked;
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_LT(took, std::chrono::milliseconds(1500));
  const std::string line =
      "watchdog tick error: parse state file " + state_file().string() + "\n";
  EXPECT_GE(count_occurrences(err, line), 2u) << err;
  // Only the error's own message, never its causes.
  EXPECT_EQ(count_occurrences(err, "\n"), count_occurrences(err, line)) << err;
  EXPECT_EQ(read_file(state_file()), broken);
}

TEST_F(WatchdogLoopTest, FlagSetBeforeStartRunsNoTick) {
  std::atomic<bool> shutdown{true};
  watchdog_loop(shutdown);
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

}  // namespace
}  // namespace vorda
