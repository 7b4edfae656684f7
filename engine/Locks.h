// Lock wrappers in the manner of kernel mutex and event objects: EventMutex, a
// mutex with an event used as a monitor, and Mutex with its handle
// holder MutexHandle. Waits have no time limit: release on every path (the
// guards below help).
#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class KernelMutex;
}

// A recursive, owner-checked mutex with an event, used as a monitor: the waiter
// locks, tests the guarded state and calls waitForSignal until the state is
// right; a changer locks, changes the state, calls signal and unlocks. A wait
// ends on any signal given after the waiter released the mutex, so a signal that
// comes before the waiter is asleep is never missed, also with several waiters.
class EventMutex {
 public:
  EventMutex();
  EventMutex(const EventMutex&) = delete;
  EventMutex& operator=(const EventMutex&) = delete;
  ~EventMutex();

  // Waits for the mutex; true when it is held.
  bool lock();
  // False when the calling thread does not hold the mutex.
  bool unlock();
  // The caller holds the mutex: releases it, waits for a signal given after the
  // release and takes the mutex again (hold it once: a nested hold stays held
  // through the wait). True when the mutex is held again; false, without
  // waiting, when the caller did not hold the mutex.
  bool waitForSignal();
  // Wakes every waiter.
  bool signal();

 private:
  struct Handles;
  std::unique_ptr<Handles> m_handles;
};

// Holder of one unnamed mutex.
class MutexHandle {
 public:
  MutexHandle();
  MutexHandle(const MutexHandle&) = delete;
  MutexHandle& operator=(const MutexHandle&) = delete;
  ~MutexHandle();

  // Creates the mutex, not owned (a held one is replaced). On failure throws the
  // system error code as std::uint32_t.
  void create();
  void close() noexcept;
  // The mutex, or null while none is created.
  platform::KernelMutex* get() const noexcept { return m_mutex.get(); }

 private:
  std::unique_ptr<platform::KernelMutex> m_mutex;
};

class Mutex {
 public:
  // Creates the mutex; a failure of MutexHandle::create propagates.
  Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  static constexpr std::uint32_t kWaitAcquired = 0;
  static constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFU;

  // Waits for the mutex: kWaitAcquired (0) when it is held.
  std::uint32_t lock();
  // Whether the release succeeded (false when the caller does not hold it).
  bool unlock();

 private:
  std::unique_ptr<MutexHandle> m_handle;
};

// Holds a Mutex for a scope.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex& mutex) : m_mutex(mutex), m_held(mutex.lock() == Mutex::kWaitAcquired) {}
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() {
    if (m_held) m_mutex.unlock();
  }
  bool held() const noexcept { return m_held; }

 private:
  Mutex& m_mutex;
  bool m_held;
};

// Holds an EventMutex for a scope; waitForSignal may be called inside it.
class EventMutexGuard {
 public:
  explicit EventMutexGuard(EventMutex& mutex) : m_mutex(mutex), m_held(mutex.lock()) {}
  EventMutexGuard(const EventMutexGuard&) = delete;
  EventMutexGuard& operator=(const EventMutexGuard&) = delete;
  ~EventMutexGuard() {
    if (m_held) m_mutex.unlock();
  }
  bool held() const noexcept { return m_held; }
  // Waits for a signal and takes the mutex again; on failure the guard no longer
  // holds the mutex.
  bool waitForSignal() {
    m_held = m_held && m_mutex.waitForSignal();
    return m_held;
  }

 private:
  EventMutex& m_mutex;
  bool m_held;
};
