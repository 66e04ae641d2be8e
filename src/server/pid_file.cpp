// The daemon's pid file, $HOME/.vorda-rc/daemon.pid (decimal digits, no
// newline), and its lock file daemon.lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>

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

Result<std::string> daemon_lock_path() {
  auto dir = state_dir();
  if (!dir) return dir.error();
  return *dir + "/daemon.lock";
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

// The pid /proc/locks gives for a FLOCK on the file (device, inode), if
// any. Lines read "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF".
std::optional<pid_t> flock_holder_from_proc(dev_t device, ino_t inode) {
  auto text = read_file("/proc/locks", 4 * 1024 * 1024);
  if (!text) return std::nullopt;
  const std::string wanted =
      fmt::format("{:02x}:{:02x}:{}", major(device), minor(device),
                  static_cast<std::uintmax_t>(inode));
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view()
                                         : rest.substr(end + 1);
    // Blocked waiters are listed with "->"; only the holder counts.
    if (line.find("->") != std::string_view::npos) continue;
    if (line.find(" FLOCK ") == std::string_view::npos) continue;
    std::vector<std::string_view> words;
    while (!line.empty()) {
      const std::size_t space = line.find(' ');
      if (space != 0) words.push_back(line.substr(0, space));
      if (space == std::string_view::npos) break;
      line.remove_prefix(space + 1);
    }
    // id, FLOCK, ADVISORY, WRITE, pid, dev:inode, start, end
    if (words.size() < 6 || words[5] != wanted) continue;
    auto pid = parse_pid(words[4]);
    if (pid) return static_cast<pid_t>(*pid);
  }
  return std::nullopt;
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
  const std::string temporary = path + ".new";
  // Only the lock holder writes here, so a leftover is a crashed daemon's.
  ::unlink(temporary.c_str());
  Fd fd(::open(temporary.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    return Error::wrap("write daemon.pid", os_error(temporary, errno));
  }
  Status written = write_all(fd.get(), text);
  if (written && fd.close() != 0) written = os_error(temporary, errno);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = os_error(fmt::format("rename to {}", path), errno);
  }
  if (!written) {
    ::unlink(temporary.c_str());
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

Result<std::optional<Fd>> claim_daemon_lock() {
  auto path = daemon_lock_path();
  if (!path) return path.error();
  Fd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
               0600));
  if (!fd.valid()) {
    return Error::wrap("open daemon lock", os_error(*path, errno));
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<Fd>();
    return Error::wrap("lock daemon lock", os_error(*path, errno));
  }
  return std::optional<Fd>(std::move(fd));
}

Result<std::optional<pid_t>> daemon_lock_holder() {
  auto path = daemon_lock_path();
  if (!path) return path.error();
  // Read-only and never created: asking must not change anything.
  Fd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<pid_t>();
    return Error::wrap("open daemon lock", os_error(*path, errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return Error::wrap("open daemon lock", os_error(*path, errno));
  }
  if (auto holder = flock_holder_from_proc(info.st_dev, info.st_ino)) {
    return std::optional<pid_t>(*holder);
  }
  // No /proc/locks entry (or none readable): probe with a shared lock,
  // which fails exactly when a daemon holds its exclusive one.
  while (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<pid_t>(0);
    return Error::wrap("lock daemon lock", os_error(*path, errno));
  }
  ::flock(fd.get(), LOCK_UN);
  return std::optional<pid_t>();
}

bool runs_this_executable(pid_t pid) {
  struct stat self {};
  struct stat other {};
  if (::stat("/proc/self/exe", &self) != 0) return false;
  if (::stat(fmt::format("/proc/{}/exe", pid).c_str(), &other) != 0) {
    return false;
  }
  return self.st_dev == other.st_dev && self.st_ino == other.st_ino;
}

}  // namespace vorda
