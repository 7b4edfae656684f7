/*
 * Ownership is the holder's thread serial in owner_, guarded by an inner mutex held only for the
 * check itself, so waiting threads sleep on changed_ until an unlock clears owner_.
 */
#include "console/core/SessionMutex.h"

#include "platform/Thread.h"

SessionMutex::TryLock SessionMutex::tryLock() {
  const std::uint32_t self = platform::currentThreadSerial();
  std::lock_guard lock(mutex_);
  if (owner_ == self) return TryLock::AlreadyHeld;
  if (owner_ != 0) return TryLock::Busy;
  owner_ = self;
  return TryLock::Acquired;
}

void SessionMutex::lock() {
  const std::uint32_t self = platform::currentThreadSerial();
  std::unique_lock lock(mutex_);
  // No hold is counted here: after two locks by one thread, a single unlock frees it.
  if (owner_ == self) return;
  changed_.wait(lock, [this] { return owner_ == 0; });
  owner_ = self;
}

bool SessionMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    if (owner_ != platform::currentThreadSerial()) return false;
    owner_ = 0;
  }
  // Callers of lock() and of the waits share changed_; waking only one could pick a waiter that
  // takes nothing and leave a lock() caller asleep.
  changed_.notify_all();
  return true;
}

void SessionMutex::waitUntilFree() {
  const std::uint32_t self = platform::currentThreadSerial();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return owner_ == 0 || owner_ == self; });
}

bool SessionMutex::waitUntilFreeFor(std::chrono::milliseconds timeout) {
  const std::uint32_t self = platform::currentThreadSerial();
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return owner_ == 0 || owner_ == self; });
}

bool SessionMutex::heldByCaller() const {
  const std::uint32_t self = platform::currentThreadSerial();
  std::lock_guard lock(mutex_);
  return owner_ == self;
}
