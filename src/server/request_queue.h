// The bounded first-in first-out queue between the accept loop and the
// worker pool. When it is full the producer blocks, so a burst of clients
// slows down instead of piling up requests in memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <semaphore>
#include <utility>
#include <vector>

namespace vorda {

template <class T>
class RequestQueue {
 public:
  explicit RequestQueue(std::size_t capacity) : capacity_(capacity) {}
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Blocks while the queue is full. Returns false (and leaves `item` with
  // the caller) when the queue has been closed.
  bool push(T& item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock,
                   [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    if (idle_.empty()) {
      items_.push_back(std::move(item));
      return true;
    }
    // Consumers only wait while the queue is empty, so handing the item
    // straight to one keeps queue order. The most recently idle consumer
    // gets it: its thread is the likeliest to be warm, and the woken
    // thread need not fight the producer for the lock to take its item.
    Idle* consumer = idle_.back();
    idle_.pop_back();
    consumer->item.emplace(std::move(item));
    lock.unlock();
    consumer->ready.release();
    return true;
  }

  // Blocks until an item arrives; nothing once the queue is closed. Items
  // still queued at closing are abandoned: the daemon is going away.
  // Consumers take items strictly in queue order, one at a time.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    if (closed_) return std::nullopt;
    if (!items_.empty()) {
      std::optional<T> item(std::move(items_.front()));
      items_.pop_front();
      lock.unlock();
      not_full_.notify_one();
      return item;
    }
    Idle self;
    idle_.push_back(&self);
    lock.unlock();
    self.ready.acquire();
    // Whoever released us has already removed us from idle_.
    return std::move(self.item);
  }

  void close() {
    std::vector<Idle*> idle;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      idle.swap(idle_);
    }
    for (Idle* consumer : idle) consumer->ready.release();
    not_full_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // Drops what is still queued (their destructors run outside the lock).
  std::deque<T> take_remaining() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }

 private:
  // A consumer waiting for an item of its own.
  struct Idle {
    std::binary_semaphore ready{0};
    std::optional<T> item;
  };

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  std::vector<Idle*> idle_;
  bool closed_ = false;
};

}  // namespace vorda
