/*
 * Reads a descriptor to end of input under a byte limit and one overall deadline, polling before
 * each read so that a silent writer cannot block past the deadline.
 */
#include "activity/hook_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace vorda {

Result<std::string> read_bounded_input(int fd, std::size_t max_bytes,
                                       std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string text;
  char buf[65536];
  while (true) {
    // Recomputed on every pass, so EINTR retries and empty polls never stretch the total wait
    // beyond the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) {
      return Error(
          fmt::format("no end of input within {} ms", timeout.count()));
    }
    struct pollfd ready {};
    ready.fd = fd;
    ready.events = POLLIN;
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (polled == 0) continue;  // the deadline check above ends the wait
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return os_error(errno);
    }
    if (n == 0) return text;
    // Checked before appending: with a 1 MiB limit and 1,048,000 bytes held, a 1,000-byte chunk is
    // refused rather than kept.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
      return Error(fmt::format("input larger than {} bytes", max_bytes));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace vorda
