// A semaphore with a maximum count of one: posting an already posted semaphore
// leaves it posted, so several posts before a wait wake the waiter once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class BinarySemaphore {
 public:
  BinarySemaphore() = default;
  BinarySemaphore(const BinarySemaphore&) = delete;
  BinarySemaphore& operator=(const BinarySemaphore&) = delete;

  // Raises the count to one (no further) and wakes a waiter.
  void post();
  // Waits without a time limit until the count is one, then takes it.
  void wait();
  // Waits up to the given time; true when the count was taken.
  bool waitFor(std::chrono::milliseconds timeout);
  // Takes the count without waiting; true when it was one.
  bool tryWait();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  bool count_ = false;
};
