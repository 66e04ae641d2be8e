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
#include "fd.h"

namespace vorda {

// Opens `path` (relative to `dir_fd`, or AT_FDCWD) for reading without
// following a final symbolic link and without waiting: a named pipe, a
// device or a link planted where this program keeps its own files must not
// block a reader, nor lead it somewhere else. Anything but a regular file
// is refused: "not a regular file (a named pipe)", "a symbolic link (not
// followed)"; other errors are the system's.
Result<Fd> open_regular_file(int dir_fd, const std::string& path);

// Reads until end of file (so /proc files, which report size 0, work).
// Stops after `max_bytes`, leaving the rest unread.
Result<std::string> read_all(
    int fd, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
Status write_all(int fd, std::string_view bytes);

// Reads a regular file through open_regular_file.
Result<std::string> read_file(
    const std::string& path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// Creates or truncates `path` with `mode` (before the umask) and writes
// `bytes`; a failed close counts as a failed write. Like reading, it never
// follows a final symbolic link and never writes into anything but a
// regular file (a named pipe would block, a device would take the bytes).
Status write_file(const std::string& path, std::string_view bytes,
                  mode_t mode = 0666);

}  // namespace vorda
