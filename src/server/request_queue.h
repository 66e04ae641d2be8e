// The bounded first-in first-out queue between the I/O thread and a worker
// pool. push() blocks while it is full; try_push(), for a producer that must
// never block (the I/O thread), fails instead, so a burst of clients is
// answered "busy" rather than piled up in memory.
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
  // the caller) when the queue has been closed or stopped taking items.
  bool push(T& item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] {
      return closed_ || !taking_ || items_.size() < capacity_;
    });
    if (closed_ || !taking_) return false;
    hand_over(lock, item);
    return true;
  }

  // Never blocks: false (and `item` left with the caller) when the queue is
  // full, closed or no longer taking items.
  bool try_push(T& item) {
    std::unique_lock lock(mutex_);
    if (closed_ || !taking_ || items_.size() >= capacity_) return false;
    hand_over(lock, item);
    return true;
  }

  // Blocks until an item arrives. Nothing once the queue is closed, or once
  // it has stopped taking items and is empty. Consumers take items strictly
  // in queue order, one at a time.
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
    if (!taking_) return std::nullopt;
    Idle self;
    idle_.push_back(&self);
    lock.unlock();
    self.ready.acquire();
    // Whoever released us has already removed us from idle_.
    return std::move(self.item);
  }

  // Stops taking new items; consumers still get what is queued, then
  // nothing. How a pool finishes its work before the daemon exits.
  void stop_taking() {
    std::vector<Idle*> idle;
    {
      std::lock_guard lock(mutex_);
      taking_ = false;
      // Consumers wait only while the queue is empty: nothing is left for
      // the idle ones.
      idle.swap(idle_);
    }
    for (Idle* consumer : idle) consumer->ready.release();
    not_full_.notify_all();
  }

  // Wakes every consumer with nothing at once; items still queued are
  // abandoned (see take_remaining).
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

  // Called with the lock held and room in the queue.
  void hand_over(std::unique_lock<std::mutex>& lock, T& item) {
    if (idle_.empty()) {
      items_.push_back(std::move(item));
      return;
    }
    // Consumers only wait while the queue is empty, so handing the item
    // straight to one keeps queue order. The most recently idle consumer
    // gets it: its thread is the likeliest to be warm, and the woken thread
    // need not fight the producer for the lock to take its item.
    Idle* consumer = idle_.back();
    idle_.pop_back();
    consumer->item.emplace(std::move(item));
    lock.unlock();
    consumer->ready.release();
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  std::vector<Idle*> idle_;
  bool closed_ = false;
  bool taking_ = true;
};

}  // namespace vorda
