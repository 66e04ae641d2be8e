// A small cache whose entries are computed at most once per time window,
// however many callers ask: callers that arrive while the value is being
// computed wait for that one computation instead of starting their own.
// Failures are kept for the window too, so a failing command is not rerun
// by every poll. The number of entries is bounded; the entry used least
// recently goes first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error.h"

namespace vorda {

template <class V>
class SingleFlightCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Value = Result<std::shared_ptr<const V>>;
  using Loader = std::function<Result<V>()>;

  SingleFlightCache(Clock::duration window, std::size_t max_entries)
      : window_(window), max_entries_(max_entries == 0 ? 1 : max_entries) {}

  // The value for `key`: the one computed less than a window ago (counted
  // from when its computation started), the one being computed now, or a
  // new one from `load`, which runs without the lock held.
  Value get(const std::string& key, const Loader& load) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<Entry> entry = find_or_make(key);
    entry->last_used = Clock::now();
    if (entry->loading) {
      entry->done.wait(lock, [&] { return !entry->loading; });
      return *entry->value;
    }
    if (entry->value && Clock::now() - entry->started < window_) return *entry->value;
    entry->loading = true;
    entry->started = Clock::now();
    lock.unlock();
    Value value = compute(load);
    lock.lock();
    entry->value = std::move(value);
    entry->loading = false;
    entry->done.notify_all();
    return *entry->value;
  }

  // The value computed for `key` less than a window ago, without computing.
  std::optional<Value> peek(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second->loading || !it->second->value) return std::nullopt;
    if (Clock::now() - it->second->started >= window_) return std::nullopt;
    return *it->second->value;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::optional<Value> value;
    Clock::time_point started;
    Clock::time_point last_used;
    bool loading = false;
    std::condition_variable done;
  };

  static Value compute(const Loader& load) {
    Result<V> loaded = load();
    if (!loaded) return loaded.error();
    return std::make_shared<const V>(std::move(*loaded));
  }

  // Under the lock. Entries being computed are never evicted: their
  // waiters hold them, and there are at most as many as there are threads.
  std::shared_ptr<Entry> find_or_make(const std::string& key) {
    auto it = entries_.find(key);
    if (it != entries_.end()) return it->second;
    while (entries_.size() >= max_entries_) {
      auto oldest = entries_.end();
      for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        if (e->second->loading) continue;
        if (oldest == entries_.end() || e->second->last_used < oldest->second->last_used) {
          oldest = e;
        }
      }
      if (oldest == entries_.end()) break;
      entries_.erase(oldest);
    }
    auto entry = std::make_shared<Entry>();
    entries_.emplace(key, entry);
    return entry;
  }

  const Clock::duration window_;
  const std::size_t max_entries_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace vorda
