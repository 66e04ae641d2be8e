// The bounded first-in first-out queue between the accept loop and the
// worker pool. When it is full the producer blocks, so a burst of clients
// slows down instead of piling up requests in memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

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
    items_.push_back(std::move(item));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // Blocks until an item arrives; nothing once the queue is closed. Items
  // still queued at closing are abandoned: the daemon is going away.
  std::optional<T> pop() {
    // Only one idle consumer waits inside the queue at a time; the others
    // wait for this lock, so requests are taken strictly in order.
    std::lock_guard consumer(consumer_mutex_);
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return item;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_full_.notify_all();
    not_empty_.notify_all();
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
  const std::size_t capacity_;
  std::mutex consumer_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vorda
