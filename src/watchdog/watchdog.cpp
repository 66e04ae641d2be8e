/*
 * Runs the watchdog tick on a fixed cadence until a shutdown flag is set, printing each tick's
 * failure, error or exception, to stderr and carrying on. The pause between ticks is split into
 * one-second sleeps, so a set flag is noticed within about a second.
 */
#include "watchdog/watchdog.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "watchdog/watchdog_tick.h"

namespace vorda {
namespace {

constexpr int kDefaultPauses = 15;

}  // namespace

// Integration tests shorten the cadence with VORDA_RC_WATCHDOG_INTERVAL_SECS
// (a whole number of one-second pauses, at least 1); anything else keeps 15.
int watchdog_interval_secs() {
  const char* value = std::getenv("VORDA_RC_WATCHDOG_INTERVAL_SECS");
  if (value == nullptr) return kDefaultPauses;
  std::string_view text = value;
  int pauses = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pauses);
  // Trailing text, a number too large for int, zero and negatives all fall back: "10s", "0" and
  // "-3" each give 15.
  if (ec != std::errc() || end != text.data() + text.size() || pauses < 1) {
    return kDefaultPauses;
  }
  return pauses;
}

namespace {

void report_tick_error(const std::string& message) {
  fmt::print(stderr, "watchdog tick error: {}\n", message);
  std::fflush(stderr);
}

}  // namespace

void watchdog_loop(const std::atomic<bool>& shutdown) {
  const int pauses = watchdog_interval_secs();
  for (;;) {
    // Checked before the first tick too, so a flag already set runs no tick.
    if (shutdown.load()) return;
    try {
      Status result = watchdog_tick();
      if (!result) report_tick_error(result.error().message);
    } catch (const std::exception& e) {
      report_tick_error(e.what());
    } catch (...) {
      report_tick_error("unknown failure");
    }
    for (int i = 0; i < pauses; ++i) {
      if (shutdown.load()) return;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

}  // namespace vorda
