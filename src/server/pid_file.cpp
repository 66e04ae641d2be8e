// The daemon's pid file, $HOME/.vorda-rc/daemon.pid: decimal digits, no
// newline. `start` refuses to run while it names a live process; `stop`
// signals that process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "file_io.h"
#include "server/pid_file.h"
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
  // Nothing longer than a number with some white space is a pid file.
  auto text = read_file(*path, 4096 + 256);
  if (!text) return Error::wrap(fmt::format("read {}", *path), text.error());
  return parse_pid(*text);
}

Status write_pid_file(const std::string& path) {
  const std::string text = std::to_string(::getpid());
  if (auto written = write_file(path, text, 0644); !written) {
    return Error::wrap("write daemon.pid", written.error());
  }
  return Status();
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
