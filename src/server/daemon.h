// The daemon's lifecycle: pid file, listener, worker pool, accept loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"

namespace vorda {

Result<std::string> pid_file_path();
// Nothing when there is no pid file or its content is not a number.
Result<std::optional<std::uint32_t>> read_pid_file();
Status remove_pid_file();

// Returns only when the daemon stops.
Status start_daemon(std::uint16_t port, bool lan);

}  // namespace vorda
