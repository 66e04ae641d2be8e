#include "locked_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "file_io.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

// A writer killed between creating its temporary file and renaming it
// leaves "{name}.tmp.<pid>.<n>" behind. With the writers' lock held no
// writer is mid-replace, so the files of processes that no longer exist are
// removed (a live process with that number, reused or not, keeps its file).
void remove_abandoned_temp_files(const fs::path& target) {
  const std::string prefix = target.filename().string() + ".tmp.";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dot)) {
      if (c < '0' || c > '9' || pid > 4194304) {
        digits = false;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      fs::remove(entry.path(), ec);
    }
  }
}

}  // namespace

Status FileLock::acquire(const std::string& path) {
  fd_.reset();
  while (true) {
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd_.valid()) {
      const int err = errno;
      if (err != ENOENT) {
        return os_error(fmt::format("open lock {}", path), err);
      }
      // The directory is missing, or went away meanwhile: make it again.
      std::error_code ec;
      fs::create_directories(fs::path(path).parent_path(), ec);
      if (ec) return os_error(fmt::format("open lock {}", path), ec.value());
      continue;
    }
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        fd_.reset();
        return os_error(fmt::format("lock {}", path), err);
      }
    }
    struct stat held, current;
    if (::fstat(fd_.get(), &held) == 0 && ::stat(path.c_str(), &current) == 0 &&
        held.st_ino == current.st_ino && held.st_dev == current.st_dev) {
      return {};
    }
    fd_.reset();
  }
}

Status replace_file(const std::string& path, std::string_view bytes,
                    const ReplaceOptions& options) {
  return replace_file_with(
      path, [&](int fd) { return write_all(fd, bytes); }, options);
}

Status replace_file_with(const std::string& path,
                         const std::function<Status(int fd)>& fill,
                         const ReplaceOptions& options) {
  static std::atomic<unsigned long> counter{0};
  const fs::path target(path);
  if (options.sweep_abandoned) remove_abandoned_temp_files(target);

  // A name already taken (left by a writer with this pid before a reboot,
  // or planted) is skipped, never opened.
  constexpr int kAttempts = 64;
  std::string tmp;
  Fd fd;
  for (int attempt = 0; attempt < kAttempts && !fd.valid(); ++attempt) {
    tmp = (target.parent_path() / fmt::format("{}.tmp.{}.{}",
                                              target.filename().string(),
                                              ::getpid(), ++counter))
              .string();
    // A file that gets exact bits is private until it has them: a 0600
    // settings file must not be readable by others through its copy.
    fd.reset(::open(tmp.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    options.exact_mode ? 0600 : options.create_mode));
    if (!fd.valid() && errno != EEXIST) return os_error(errno);
  }
  if (!fd.valid()) return os_error(EEXIST);

  auto fail = [&](Error error) -> Status {
    ::unlink(tmp.c_str());
    return error;
  };
  if (options.exact_mode && ::fchmod(fd.get(), *options.exact_mode) != 0) {
    return fail(os_error(errno));
  }
  if (auto written = fill(fd.get()); !written) return fail(written.error());
  if (options.durability == Durability::kFlushed && ::fsync(fd.get()) != 0) {
    return fail(os_error(errno));
  }
  if (fd.close() != 0) return fail(os_error(errno));
  if (options.check_before_rename) {
    if (auto checked = options.check_before_rename(); !checked) {
      return fail(checked.error());
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace vorda
