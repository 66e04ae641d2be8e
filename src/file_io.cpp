#include "file_io.h"

#include <fcntl.h>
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

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  return read_all(fd.get(), max_bytes);
}

Status write_file(const std::string& path, std::string_view bytes,
                  mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return os_error(errno);
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (fd.close() != 0) return os_error(errno);
  return {};
}

}  // namespace vorda
