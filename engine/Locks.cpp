#include "engine/Locks.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/Sync.h"

namespace {

// The event of an EventMutex, as a count of signals. A waiter notes the count
// while it still holds the mutex (in place of resetting a manual-reset event)
// and waits for any later signal. Unlike a reset, the note cannot be undone by
// another thread: with two threads waiting on one EventMutex and signalling each
// other, the signaller goes on to wait itself at once, and a reset of its own
// would wipe out the signal the other thread has not yet seen.
class SignalEvent {
 public:
  void set() {
    {
      std::lock_guard lk(m_lock);
      ++m_signals;
    }
    m_changed.notify_all();
  }

  std::uint64_t signalCount() {
    std::lock_guard lk(m_lock);
    return m_signals;
  }

  // Waits until a signal comes after the given count.
  void waitForSignalAfter(std::uint64_t count) {
    std::unique_lock lk(m_lock);
    m_changed.wait(lk, [&] { return m_signals != count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::uint64_t m_signals = 0;
};

}  // namespace

// EventMutex

struct EventMutex::Handles {
  platform::KernelMutex mutex;
  SignalEvent event;
};

EventMutex::EventMutex() : m_handles(std::make_unique<Handles>()) {}

EventMutex::~EventMutex() = default;

bool EventMutex::lock() {
  m_handles->mutex.lock();
  return true;
}

bool EventMutex::unlock() { return m_handles->mutex.unlock(); }

bool EventMutex::waitForSignal() {
  // Noted while the mutex is held, so every signal given after the release counts.
  const std::uint64_t seen = m_handles->event.signalCount();
  // Waiting without holding the mutex would end with a lock the caller never had.
  if (!m_handles->mutex.unlock()) return false;
  m_handles->event.waitForSignalAfter(seen);
  m_handles->mutex.lock();
  return true;
}

bool EventMutex::signal() {
  m_handles->event.set();
  return true;
}

// MutexHandle

MutexHandle::MutexHandle() = default;

MutexHandle::~MutexHandle() = default;

void MutexHandle::create() {
  try {
    m_mutex = std::make_unique<platform::KernelMutex>();
  } catch (const std::bad_alloc&) {
    throw static_cast<std::uint32_t>(ENOMEM);
  }
}

void MutexHandle::close() noexcept { m_mutex.reset(); }

// Mutex

Mutex::Mutex() : m_handle(std::make_unique<MutexHandle>()) { m_handle->create(); }

Mutex::~Mutex() { m_handle->close(); }

std::uint32_t Mutex::lock() {
  platform::KernelMutex* mutex = m_handle->get();
  if (mutex == nullptr) return kWaitFailed;
  mutex->lock();
  return kWaitAcquired;
}

bool Mutex::unlock() {
  platform::KernelMutex* mutex = m_handle->get();
  return mutex != nullptr && mutex->unlock();
}
