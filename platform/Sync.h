// Stand-ins for the Windows kernel mutex and manual-reset event, on std:: primitives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A recursive mutex with an owner, as a Windows mutex object: the owning thread may
// lock it again, and only the owner can release it (unlock by another thread fails
// instead of corrupting the lock).
class KernelMutex {
 public:
  KernelMutex() = default;
  KernelMutex(const KernelMutex&) = delete;
  KernelMutex& operator=(const KernelMutex&) = delete;

  // Waits without a time limit.
  void lock();
  bool tryLock();
  // False when the calling thread does not own the mutex.
  bool unlock();
  bool ownedByCaller() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::uint32_t owner_ = 0;  // thread serial, 0 = free
  std::uint32_t depth_ = 0;
};

// A manual-reset event: once set it stays signalled until reset. As with the Windows
// object, every thread already waiting when the event is set is released, even when
// the event is reset again before that thread gets to run.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void set();
  void reset();
  bool isSet() const;
  // Waits without a time limit.
  void wait();
  // Waits up to the given milliseconds; true when the event was set.
  bool waitFor(std::uint32_t milliseconds);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_;
  std::uint64_t generation_ = 0;  // counts set() calls, so waiters see a set they slept through
};

}  // namespace platform
