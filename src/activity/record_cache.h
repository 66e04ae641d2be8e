// The daemon's copy of the hook records, so that the session list, which
// every open page polls, does not open one file per session per poll. Every
// change to a record is a rename in the activity directory, which moves the
// directory's modification time; while that time stands still, the copy
// is current and a poll costs one stat.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "activity/hook_activity.h"

namespace vorda {

// File times come from a coarse clock: two renames within one of its ticks
// leave the same time. A copy is trusted only once the directory has been
// still for longer than that.
inline constexpr std::chrono::milliseconds kRecordCacheSettle{100};

// The records of `names` in `dir` (sessions without one are left out),
// read afresh unless the directory is unchanged since they were last read
// and has been still for kRecordCacheSettle. Safe to call from any thread.
std::map<std::string, HookActivity> cached_hook_records(
    const std::string& dir, const std::vector<std::string>& names);

// How many record files the cache has read since the process started, for
// tests and benchmarks.
std::uint64_t record_cache_file_reads();

}  // namespace vorda
