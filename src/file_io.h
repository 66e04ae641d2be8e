// Whole-file reads and writes of small files, and the loops that read or
// write a descriptor completely (retrying interrupted and partial calls).
// Errors are the operating system's, without context: callers name the file
// and what they were doing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

// Reads until end of file (so /proc files, which report size 0, work).
// Stops after `max_bytes`, leaving the rest unread.
Result<std::string> read_all(
    int fd, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
Status write_all(int fd, std::string_view bytes);

Result<std::string> read_file(
    const std::string& path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// Creates or truncates `path` with `mode` (before the umask) and writes
// `bytes`; a failed close counts as a failed write.
Status write_file(const std::string& path, std::string_view bytes,
                  mode_t mode = 0666);

}  // namespace vorda
