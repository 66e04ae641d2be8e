// Replacing a small file whole, so that a reader sees either the old or the
// new content and never half of one, and the cross-process lock that writers
// hold around a load-change-save cycle. The state file and the assistant's
// settings file are both written this way.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "fd.h"

namespace vorda {

// An exclusive flock on a lock file, held until release() or destruction.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;  // closing the descriptor releases the flock

  // Opens `path` (creating it and its directory when missing) and waits for
  // the lock. A holder may unlink the lock file before releasing it; a
  // waiter then holds a lock on a file that is gone, notices it after the
  // wait and locks the current file instead. Errors: "open lock {path}" or
  // "lock {path}" with the system's error as cause.
  Status acquire(const std::string& path);
  bool held() const { return fd_.valid(); }
  void release() { fd_.reset(); }

 private:
  Fd fd_;
};

// Whether the new content must be on disk before the rename. The state file
// is; files that are rebuilt from the next event anyway need not pay the
// cost of a flush.
enum class Durability { kFlushed, kUnflushed };

struct ReplaceOptions {
  // Permission bits of a new file, before the umask.
  mode_t create_mode = 0666;
  // When set, the file gets exactly these bits, umask or not (a rewritten
  // file keeps its owner's choice, e.g. 0600 for a settings file).
  std::optional<mode_t> exact_mode;
  Durability durability = Durability::kFlushed;
  // Removes temporary files that writers killed mid-replace left beside
  // `path`; only safe while the caller holds the lock every writer takes.
  bool sweep_abandoned = false;
  // Runs once the new content is complete, just before the rename; an
  // error stops the replacement (the temporary file is removed) and is
  // returned as it is. A caller that read the old content uses it to see
  // that nobody else changed the file meanwhile.
  std::function<Status()> check_before_rename;
};

// Writes `bytes` to a temporary file beside `path` named
// "{name}.tmp.{pid}.{n}", unique to this process and call, and renames it
// over `path`. The temporary file is made with O_CREAT|O_EXCL|O_NOFOLLOW,
// so a file or link planted under its name is never written through (the
// next number is tried instead). Errors are the system's, without context;
// on failure the temporary file is removed and `path` is unchanged.
Status replace_file(const std::string& path, std::string_view bytes,
                    const ReplaceOptions& options = {});

// The same, with the content written by `fill` into the temporary file's
// descriptor (for content too large to hold in memory).
Status replace_file_with(const std::string& path,
                         const std::function<Status(int fd)>& fill,
                         const ReplaceOptions& options = {});

}  // namespace vorda
