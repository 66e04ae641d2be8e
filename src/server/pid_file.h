// The daemon's pid file, ~/.vorda-rc/daemon.pid: how `start` refuses a
// second daemon and how `stop` and `status` find the running one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"

namespace vorda {

Result<std::string> pid_file_path();
// Nothing when there is no pid file or its content is not a number.
Result<std::optional<std::uint32_t>> read_pid_file();
// Writes this process's pid to `path`.
Status write_pid_file(const std::string& path);
Status remove_pid_file();

}  // namespace vorda
