// The watchdog's copies of the sessions' activity records. A tick looks at
// every live session's record; most have not changed since the tick before,
// so each is read again only when its file changed (another inode, size or
// modification time), and a quiet machine costs one stat per session.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "activity/hook_activity.h"

namespace vorda {

// read_hook_activity(dir, tmux_name), answered from the copy made at an
// earlier call while the file's stat is unchanged. A copy made while the
// file was younger than kRecordCacheSettle is not trusted: two writes
// within one tick of the file system's clock can leave equal times (and a
// freed inode may be used again). Safe to call from any thread.
std::optional<HookActivity> watched_hook_activity(const std::string& dir,
                                                  const std::string& tmux_name);

// Forgets the copies of sessions not in `names` (sessions gone), so the
// copies never outgrow the session list.
void forget_watched_activity_except(const std::string& dir,
                                    const std::set<std::string>& names);

// How many record files watched_hook_activity has read, for tests and
// benchmarks.
std::uint64_t watched_activity_file_reads();

}  // namespace vorda
