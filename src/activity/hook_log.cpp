#include "activity/hook_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "fd.h"
#include "file_io.h"

namespace vorda {

void append_hook_log(const std::string& state_dir, const Timestamp& time,
                     std::string_view message) {
  std::error_code ec;
  std::filesystem::create_directories(state_dir, ec);
  const std::string path = state_dir + "/hook.log";
  // lstat: a link named hook.log is moved aside like a full log, never
  // followed (it is the link that moves).
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 &&
      static_cast<std::size_t>(info.st_size) >= kHookLogMaxBytes) {
    std::rename(path.c_str(), (path + ".1").c_str());
  }
  // Appended only to a regular file, never through a link (which could
  // point at any file of the user's) and never into a named pipe (opening
  // one without a reader fails at once instead of blocking the hook).
  Fd fd(::open(path.c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK |
                   O_CLOEXEC,
               0600));
  if (!fd.valid()) return;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  // One write per line, so lines of concurrent hooks never interleave.
  (void)write_all(fd.get(),
                  fmt::format("{} [hook] {}\n", time.to_rfc3339(), message));
}

}  // namespace vorda
