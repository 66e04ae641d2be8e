#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fd.h"

namespace vorda {

Result<std::string> read_all(int fd, std::size_t max_bytes) {
  std::string text;
  char buf[65536];
  while (text.size() < max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes - text.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Status write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

namespace {

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "an unknown kind of file";
}

// Keeps `fd` only when it is a regular file.
Result<Fd> regular_only(Fd fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) {
    return Error(
        std::string("not a regular file (") + file_kind(info.st_mode) + ")");
  }
  return fd;
}

Error open_failure(int err) {
  // O_NOFOLLOW reports a final symbolic link as ELOOP, whose own wording
  // ("Too many levels of symbolic links") would mislead.
  if (err == ELOOP) return Error("a symbolic link (not followed)");
  return os_error(err);
}

}  // namespace

Result<Fd> open_regular_file(int dir_fd, const std::string& path) {
  Fd fd(::openat(dir_fd, path.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return open_failure(errno);
  return regular_only(std::move(fd));
}

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  auto fd = open_regular_file(AT_FDCWD, path);
  if (!fd) return fd.error();
  return read_all(fd->get(), max_bytes);
}

Status write_file(const std::string& path, std::string_view bytes,
                  mode_t mode) {
  // Truncated only once it is known to be a regular file: O_TRUNC would act
  // at open time, before the check.
  Fd opened(::open(path.c_str(),
                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   mode));
  if (!opened.valid()) {
    const int err = errno;
    // A named pipe nobody reads (the open would have blocked) or a device
    // that is not there.
    struct stat info {};
    if (err == ENXIO && ::lstat(path.c_str(), &info) == 0) {
      return Error(std::string("not a regular file (") +
                   file_kind(info.st_mode) + ")");
    }
    return open_failure(err);
  }
  auto fd = regular_only(std::move(opened));
  if (!fd) return fd.error();
  if (::ftruncate(fd->get(), 0) != 0) return os_error(errno);
  if (auto written = write_all(fd->get(), bytes); !written) return written;
  if (fd->close() != 0) return os_error(errno);
  return {};
}

}  // namespace vorda
