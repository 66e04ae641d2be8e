/*
 * Keeps a process-wide map from each record file's full path to the record last parsed from it,
 * together with a stat fingerprint, so a repeated lookup rereads the file only when its device,
 * inode, size or modification time has changed. watched_hook_activity runs the stat, compares the
 * fingerprint and calls read_hook_activity on a miss. forget_watched_activity_except removes
 * entries for paths no longer wanted. Every map access, and the stat itself, happens under one
 * mutex. A copy taken while the file was still within kRecordCacheSettle of its modification time
 * is stored as untrusted, so the next call reads the file again.
 */
#include "watchdog/activity_records.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "activity/activity_store.h"
#include "activity/record_cache.h"
#include "timestamp.h"

namespace vorda {
namespace {

// Equality compares every field down to nanoseconds, so a change in any one of them counts as a
// different file.
struct FileMark {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};

  bool operator==(const FileMark& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

struct Copy {
  FileMark mark;
  // An untrusted copy is never returned: the next call reads the file again even when the mark is
  // equal.
  bool trusted = false;
  // An empty result from read_hook_activity is stored and returned just like a record.
  std::optional<HookActivity> record;
};

struct Copies {
  std::mutex mutex;
  // Keyed by the record's whole path, so two homes never share a copy.
  std::map<std::string, Copy> by_path;  // guarded by mutex
};

Copies& copies() {
  // Initialisation of a function-local static happens once, even when the first calls run
  // concurrently.
  static Copies* all = new Copies();  // lives until the process ends
  return *all;
}

// Relaxed ordering is enough because the count is only a tally and orders no other memory.
std::atomic<std::uint64_t> g_file_reads{0};

std::string record_path(const std::string& dir, const std::string& tmux_name) {
  return dir + "/" + tmux_name + ".json";
}

bool settled(const struct timespec& modified) {
  using namespace std::chrono;
  const auto changed = sys_seconds(seconds(modified.tv_sec)) + nanoseconds(modified.tv_nsec);
  // A modification time ahead of the clock gives a negative difference, so such a copy is not
  // settled.
  return Timestamp::now().time - changed > kRecordCacheSettle;
}

}  // namespace

std::optional<HookActivity> watched_hook_activity(const std::string& dir,
                                                  const std::string& tmux_name) {
  // Rejected names return before any path is built or the mutex is taken.
  if (!is_activity_name(tmux_name)) return std::nullopt;
  const std::string path = record_path(dir, tmux_name);
  struct stat info {};
  Copies& all = copies();
  std::lock_guard<std::mutex> lock(all.mutex);
  // The file is gone or cannot be stat'ed, so its copy is dropped; a file recreated later cannot
  // then match a stale mark.
  if (::stat(path.c_str(), &info) != 0) {
    all.by_path.erase(path);
    return std::nullopt;
  }
  const FileMark mark{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  auto it = all.by_path.find(path);
  if (it != all.by_path.end() && it->second.trusted && it->second.mark == mark) {
    return it->second.record;
  }
  // Stat first, read after: a write in between gives the file a new mark,
  // so the next call reads again.
  g_file_reads.fetch_add(1, std::memory_order_relaxed);
  // Settledness is judged from the modification time seen by this stat, not from a time after the
  // read.
  Copy copy{mark, settled(info.st_mtim), read_hook_activity(dir, tmux_name)};
  std::optional<HookActivity> record = copy.record;
  // This replaces any older copy for the path, whether it was untrusted or stale.
  all.by_path.insert_or_assign(path, std::move(copy));
  return record;
}

void forget_watched_activity_except(const std::string& dir,
                                    const std::set<std::string>& names) {
  std::set<std::string> kept;
  // Paths are built with record_path, exactly as the map keys are, so they compare equal.
  for (const std::string& name : names) kept.insert(record_path(dir, name));
  Copies& all = copies();
  std::lock_guard<std::mutex> lock(all.mutex);
  std::erase_if(all.by_path, [&](const auto& entry) { return !kept.contains(entry.first); });
}

std::uint64_t watched_activity_file_reads() {
  return g_file_reads.load(std::memory_order_relaxed);
}

}  // namespace vorda
