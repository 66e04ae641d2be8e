/*
 * Keeps one text queue per name behind one mutex, bounded by texts per name, by number of names
 * and by total bytes. push first runs an occasional sweep for idle names, and pop drops a
 * long-empty name when it finds one. Each records when a queue went empty, so that either can
 * recognise idle names.
 */
#include "chat/pending_input.h"

#include <utility>

namespace vorda {

namespace {
// Sweeping for idle names at most this often keeps push O(1) amortised.
constexpr std::chrono::minutes kSweepInterval{1};
}  // namespace

PendingInputTable::PushOutcome PendingInputTable::push(const std::string& name,
                                                       std::string text,
                                                       Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_idle_locked(now);
  // The check is written as a subtraction so the sum cannot overflow, and total_bytes_ never
  // exceeds the limit. With 60 MiB waiting, a 5 MiB text is refused and a 4 MiB one fits.
  if (text.size() > kMaxTotalBytes - total_bytes_) {
    return PushOutcome::kTooManyBytes;
  }
  auto it = queues_.find(name);
  if (it == queues_.end()) {
    // Names whose queues are empty are removed at once before a new name is refused.
    if (queues_.size() >= kMaxNames) {
      // Empty queues are invisible to callers: forget them before refusing.
      std::erase_if(queues_,
                    [](const auto& entry) { return entry.second.texts.empty(); });
      if (queues_.size() >= kMaxNames) return PushOutcome::kTooManyNames;
    }
    it = queues_.try_emplace(name).first;
  }
  Queue& queue = it->second;
  if (queue.texts.size() >= kMaxQueued) return PushOutcome::kQueueFull;
  total_bytes_ += text.size();
  queue.texts.push_back(std::move(text));
  return PushOutcome::kQueued;
}

std::optional<std::string> PendingInputTable::pop(const std::string& name,
                                                  Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(name);
  if (it == queues_.end()) return std::nullopt;
  Queue& queue = it->second;
  if (queue.texts.empty()) {
    // Polling a name that has been empty for an hour forgets it without waiting for the sweep.
    if (now - queue.empty_since >= kIdleLifetime) queues_.erase(it);
    return std::nullopt;
  }
  std::string text = std::move(queue.texts.front());
  queue.texts.pop_front();
  total_bytes_ -= text.size();
  if (queue.texts.empty()) queue.empty_since = now;
  return text;
}

std::size_t PendingInputTable::name_count() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

std::size_t PendingInputTable::total_bytes() const {
  std::lock_guard lock(mutex_);
  return total_bytes_;
}

void PendingInputTable::drop_idle_locked(Clock::time_point now) {
  // Sweeps run at most once per minute of `now`; last_sweep_ starts at the clock's zero point.
  if (now - last_sweep_ < kSweepInterval) return;
  last_sweep_ = now;
  std::erase_if(queues_, [now](const auto& entry) {
    const Queue& queue = entry.second;
    return queue.texts.empty() && now - queue.empty_since >= kIdleLifetime;
  });
}

PendingInputTable& pending_input_table() {
  // A function-local static is built once, on the first call, even when threads reach it at the
  // same time.
  static PendingInputTable table;
  return table;
}

}  // namespace vorda
