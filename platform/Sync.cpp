/*
 * Builds an owner-tracked recursive lock and a latching event, each from a std::mutex and a
 * condition variable. The inner mutex is held only while the fields are read or changed, so a
 * taken lock exists as owner_ and depth_ alone.
 */
#include "platform/Sync.h"

#include <chrono>

#include "platform/Thread.h"

namespace platform {

void KernelMutex::lock() {
  const std::uint32_t self = currentThreadSerial();
  std::unique_lock lk(m_);
  if (owner_ == self) {
    ++depth_;
    return;
  }
  cv_.wait(lk, [this] { return owner_ == 0; });
  owner_ = self;
  depth_ = 1;
}

bool KernelMutex::tryLock() {
  const std::uint32_t self = currentThreadSerial();
  std::lock_guard lk(m_);
  if (owner_ == self) {
    ++depth_;
    return true;
  }
  if (owner_ != 0) return false;
  owner_ = self;
  depth_ = 1;
  return true;
}

bool KernelMutex::unlock() {
  const std::uint32_t self = currentThreadSerial();
  {
    std::lock_guard lk(m_);
    if (owner_ != self) return false;
    // After two locks the first unlock takes the depth from 2 to 1 and keeps the owner; the second
    // reaches 0 and frees it.
    if (--depth_ != 0) return true;
    owner_ = 0;
  }
  cv_.notify_one();
  return true;
}

bool KernelMutex::ownedByCaller() const {
  std::lock_guard lk(m_);
  return owner_ == currentThreadSerial();
}

void ManualResetEvent::set() {
  {
    std::lock_guard lk(m_);
    set_ = true;
    ++generation_;
  }
  cv_.notify_all();
}

void ManualResetEvent::reset() {
  std::lock_guard lk(m_);
  set_ = false;
}

bool ManualResetEvent::isSet() const {
  std::lock_guard lk(m_);
  return set_;
}

void ManualResetEvent::wait() {
  std::unique_lock lk(m_);
  const std::uint64_t seen = generation_;
  // If set() and reset() both run before this thread wakes, set_ is false again, but the
  // generation has moved, say from 4 to 5.
  cv_.wait(lk, [&] { return set_ || generation_ != seen; });
}

bool ManualResetEvent::waitFor(std::uint32_t milliseconds) {
  std::unique_lock lk(m_);
  const std::uint64_t seen = generation_;
  return cv_.wait_for(lk, std::chrono::milliseconds(milliseconds), [&] { return set_ || generation_ != seen; });
}

}  // namespace platform
