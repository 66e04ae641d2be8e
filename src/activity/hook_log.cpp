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
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 &&
      static_cast<std::size_t>(info.st_size) >= kHookLogMaxBytes) {
    std::rename(path.c_str(), (path + ".1").c_str());
  }
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  // One write per line, so lines of concurrent hooks never interleave.
  (void)write_all(fd.get(),
                  fmt::format("{} [hook] {}\n", time.to_rfc3339(), message));
}

}  // namespace vorda
