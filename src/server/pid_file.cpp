// The daemon's pid file, $HOME/.vorda-rc/daemon.pid: decimal digits, no
// newline. `start` refuses to run while it names a live process; `stop`
// signals that process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "server/daemon.h"
#include "state.h"
#include "text_util.h"

namespace vorda {

Result<std::string> pid_file_path() {
  auto dir = state_dir();
  if (!dir) return dir.error();
  return *dir + "/daemon.pid";
}

namespace {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return pid;
}

}  // namespace

Result<std::optional<std::uint32_t>> read_pid_file() {
  auto path = pid_file_path();
  if (!path) return path.error();
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) {
    return std::optional<std::uint32_t>();
  }
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(fmt::format("read {}", *path), errno);
  std::string text;
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return os_error(fmt::format("read {}", *path), err);
    }
    if (n == 0) break;
    // Nothing longer than a number with some white space is a pid file.
    if (text.size() > 4096) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_pid(text);
}

Status remove_pid_file() {
  auto path = pid_file_path();
  if (!path) return path.error();
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0) return Status();
  if (::unlink(path->c_str()) != 0) {
    return os_error(fmt::format("remove {}", *path), errno);
  }
  return Status();
}

}  // namespace vorda
