#include "activity/record_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "activity/activity_store.h"
#include "fd.h"
#include "timestamp.h"

namespace vorda {
namespace {

struct RecordCache {
  std::mutex mutex;
  std::string dir;
  // The directory's modification time when `records` were read, and
  // whether it had been still long enough then for the copy to be reused.
  struct timespec modified {};
  bool reusable = false;
  // Every name looked up since, with its record or nothing.
  std::unordered_map<std::string, std::optional<HookActivity>> records;
};

RecordCache& cache() {
  static RecordCache instance;
  return instance;
}

std::atomic<std::uint64_t> file_reads{0};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool settled(const struct timespec& modified) {
  using namespace std::chrono;
  const auto changed =
      sys_seconds(seconds(modified.tv_sec)) + nanoseconds(modified.tv_nsec);
  return Timestamp::now().time - changed > kRecordCacheSettle;
}

}  // namespace

std::map<std::string, HookActivity> cached_hook_records(
    const std::string& dir, const std::vector<std::string>& names) {
  std::map<std::string, HookActivity> found;
  struct stat info {};
  RecordCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Records are opened relative to the directory: one path walk per list.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid() || ::fstat(dir_fd.get(), &info) != 0) {
    // No directory: no records (the hooks never ran here).
    c.records.clear();
    c.reusable = false;
    return found;
  }
  // Stat first, read after: a rename in between moves the time again, so
  // the next call reads once more.
  if (!(c.reusable && c.dir == dir && same_time(c.modified, info.st_mtim))) {
    c.records.clear();
    c.dir = dir;
    c.modified = info.st_mtim;
    c.reusable = settled(info.st_mtim);
  }
  for (const std::string& name : names) {
    auto it = c.records.find(name);
    if (it == c.records.end()) {
      file_reads.fetch_add(1, std::memory_order_relaxed);
      it = c.records.emplace(name, read_hook_activity_at(dir_fd.get(), name))
               .first;
    }
    if (it->second) found.emplace(name, *it->second);
  }
  return found;
}

std::uint64_t record_cache_file_reads() {
  return file_reads.load(std::memory_order_relaxed);
}

}  // namespace vorda
