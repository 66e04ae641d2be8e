// Texts queued by `vorda-rc input` for a session's open chat tab, handed out
// once each, oldest first. Memory only: the tab polls this every second, so
// nothing here may touch the disk, tmux or the state file.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorda {

class PendingInputTable {
 public:
  using Clock = std::chrono::steady_clock;

  // A tab that is not open never drains its queue; past this many waiting
  // texts further texts are refused rather than growing memory without end.
  static constexpr std::size_t kMaxQueued = 1000;
  // Names are any text and a queue may hold large texts, so the table as a
  // whole is bounded too: by the names holding texts and by their bytes.
  static constexpr std::size_t kMaxNames = 256;
  static constexpr std::size_t kMaxTotalBytes = std::size_t{64} << 20;
  // A name whose queue has stayed empty this long is forgotten; dropping it
  // is invisible to callers (a poll answers nothing either way).
  static constexpr std::chrono::hours kIdleLifetime{1};

  enum class PushOutcome { kQueued, kQueueFull, kTooManyNames, kTooManyBytes };

  PushOutcome push(const std::string& name, std::string text,
                   Clock::time_point now = Clock::now());
  // The oldest text queued for `name`, removed; nullopt when there is none.
  std::optional<std::string> pop(const std::string& name,
                                 Clock::time_point now = Clock::now());

  std::size_t name_count() const;
  // Bytes of all texts waiting.
  std::size_t total_bytes() const;

 private:
  struct Queue {
    std::deque<std::string> texts;
    // When the queue was last seen empty; meaningful only while it is empty.
    Clock::time_point empty_since;
  };

  void drop_idle_locked(Clock::time_point now);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Queue> queues_;
  std::size_t total_bytes_ = 0;
  Clock::time_point last_sweep_{};
};

// The daemon's one table.
PendingInputTable& pending_input_table();

}  // namespace vorda
