// A first-in-first-out pool of free entries (command records, NCQ tags, completion
// links, slots) shared by a submitting thread, which takes, and completion
// threads, which give back. A taker that finds the pool empty waits for an entry,
// until a deadline on the I/O clock, or until its stop test answers true (a
// script's abort); it is then told no entry came.
//
// An entry is given back under the pool's lock, and the waker touches nothing of
// the pool once that lock is released: an owner waiting for its pool to fill may
// destroy it as soon as waitFull returns.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/IoClock.h"

namespace QyrDIF {

// Asked while a taker waits; true ends the wait.
using WaitQueueStop = std::function<bool()>;

template <class T>
class WaitQueue {
 public:
  // How often a waiter with a stop test looks at it (counter ticks).
  static constexpr std::uint64_t kStopPollTicks = 100'000'000;  // 100 ms
  static constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};

  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  void put(T entry) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(entry));
    event_.set();
  }
  std::optional<T> tryTake() {
    std::lock_guard lock(mutex_);
    return takeLocked();
  }
  // Takes a given entry out of the pool; false when it is not free.
  bool takeEntry(const T& entry) {
    std::lock_guard lock(mutex_);
    for (auto it = free_.begin(); it != free_.end(); ++it)
      if (*it == entry) {
        free_.erase(it);
        return true;
      }
    return false;
  }
  std::optional<T> take(std::uint64_t deadline = kNoDeadline, const WaitQueueStop& stop = {}) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (auto entry = takeLocked()) return entry;
        event_.reset();
      }
      if (stop && stop()) return std::nullopt;
      const std::uint64_t now = platform::ioNow();
      if (now >= deadline || platform::ioClock()->waitsEnded()) return std::nullopt;
      std::uint64_t wakeAt = deadline;
      if (stop && now + kStopPollTicks < wakeAt) wakeAt = now + kStopPollTicks;
      event_.waitUntil(wakeAt);
    }
  }
  // Waits (without limit) until the pool holds `count` entries.
  void waitFull(std::size_t count) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (free_.size() >= count) return;
        event_.reset();
      }
      if (platform::ioClock()->waitsEnded()) return;
      event_.waitUntil(kNoDeadline);
    }
  }
  void clear() {
    std::lock_guard lock(mutex_);
    free_.clear();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return free_.size();
  }

 private:
  std::optional<T> takeLocked() {
    if (free_.empty()) return std::nullopt;
    T entry = std::move(free_.front());
    free_.pop_front();
    return entry;
  }

  mutable std::mutex mutex_;
  std::deque<T> free_;
  platform::ClockEvent event_;
};

}  // namespace QyrDIF
