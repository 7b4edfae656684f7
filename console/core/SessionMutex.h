// One of a session's two mutexes (the run mutex and the session mutex): a plain,
// non-recursive mutex whose try-lock tells "held by another thread" apart from
// "already held by the calling thread", and whose waits block instead of polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class SessionMutex {
 public:
  enum class TryLock {
    Acquired,     // the caller holds it now
    Busy,         // another thread holds it
    AlreadyHeld,  // the caller held it before
  };

  SessionMutex() = default;
  SessionMutex(const SessionMutex&) = delete;
  SessionMutex& operator=(const SessionMutex&) = delete;

  TryLock tryLock();
  // Waits until the caller holds it; returns at once when the caller held it before.
  void lock();
  // False, and nothing changes, when the caller does not hold it.
  bool unlock();

  // Waits until no thread holds it. Returns at once when it is free, or when the
  // caller holds it (a wait on its own lock would never end).
  void waitUntilFree();
  // The same for at most the given time; true when it is free (or the caller's).
  bool waitUntilFreeFor(std::chrono::milliseconds timeout);

  bool heldByCaller() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t owner_ = 0;  // thread serial of the holder; 0 when free
};

// The two mutexes of one session. Shared by the session's entry and its worker, so
// they stay valid until the worker has released them, even when the entry goes
// first.
struct SessionMutexes {
  SessionMutex run;
  SessionMutex session;
};
