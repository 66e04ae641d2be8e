// The daemon's pid file, ~/.vorda-rc/daemon.pid, and the lock that makes it
// trustworthy. A running daemon holds an exclusive flock on
// ~/.vorda-rc/daemon.lock for its whole life, taken before it binds; the
// pid file is written once the port is bound. The kernel drops the lock
// when the process ends however it ends, so a held lock means a live
// daemon, and two `start`s can never both get past it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"
#include "fd.h"

namespace vorda {

Result<std::string> pid_file_path();
Result<std::string> daemon_lock_path();
// Nothing when there is no pid file or its content is not a number.
Result<std::optional<std::uint32_t>> read_pid_file();
// Writes this process's pid to `path` through a temporary file and a
// rename, so a reader sees the old content or the new, never a part.
Status write_pid_file(const std::string& path);
Status remove_pid_file();

// Takes the daemon lock without waiting: the open, locked descriptor to
// keep for the daemon's life, or nothing when another process holds it.
// Creates the state directory's lock file when needed.
Result<std::optional<Fd>> claim_daemon_lock();

// Who holds the daemon lock now: the holder's pid when /proc/locks names
// it, 0 when it is held by a process we cannot name, nothing when it is
// not held (or there is no lock file).
Result<std::optional<pid_t>> daemon_lock_holder();

// Whether /proc/<pid>/exe is the same file as this process's executable.
bool runs_this_executable(pid_t pid);

}  // namespace vorda
