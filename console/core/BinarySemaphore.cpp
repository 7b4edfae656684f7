/*
 * Passes one flag between threads under a mutex; each successful wait clears it, so one post
 * releases one waiter.
 */
#include "console/core/BinarySemaphore.h"

void BinarySemaphore::post() {
  {
    std::lock_guard lock(mutex_);
    count_ = true;
  }
  posted_.notify_one();
}

void BinarySemaphore::wait() {
  std::unique_lock lock(mutex_);
  posted_.wait(lock, [this] { return count_; });
  count_ = false;
}

bool BinarySemaphore::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // On a timeout the flag was still false, so nothing is taken.
  if (!posted_.wait_for(lock, timeout, [this] { return count_; })) return false;
  count_ = false;
  return true;
}

bool BinarySemaphore::tryWait() {
  std::lock_guard lock(mutex_);
  const bool taken = count_;
  count_ = false;
  return taken;
}
