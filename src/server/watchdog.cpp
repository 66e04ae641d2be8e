/*
 * Blocks the calling thread, polling the shutdown flag each second until set.
 */
#include "server/watchdog.h"

#include <chrono>
#include <thread>

namespace vorda {

void watchdog_loop(const std::atomic<bool>& shutdown) {
  while (!shutdown.load()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace vorda
