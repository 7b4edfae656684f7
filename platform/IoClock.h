// The clock of the device I/O layer: the counter its requests are stamped with and
// the time its waits and delays run on. The monotonic clock by default; tests
// install a SteppedClock and move time by hand, so a twenty-second time-out takes
// no real time and happens exactly when the test says.
//
// Every timed wait of the layer is a ClockEvent wait. A clock keeps the events
// that wait on it, so stepping it (or ending its waits at shutdown) wakes them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ClockEvent;

class IoClock {
 public:
  virtual ~IoClock() = default;
  IoClock() = default;
  IoClock(const IoClock&) = delete;
  IoClock& operator=(const IoClock&) = delete;

  // Counter ticks (nanoseconds, kCounterFrequency per second).
  virtual std::uint64_t now() const = 0;

  // Makes every wait, present and future, return at once as if its time ran out.
  // For process shutdown: nothing waits out a stuck device then.
  void endWaits();
  bool waitsEnded() const { return ended_.load(std::memory_order_acquire); }

  // Events waiting now (tests wait for a request to reach its wait).
  std::size_t waiterCount() const;

 protected:
  friend class ClockEvent;
  // Blocks the waiter (its lock held) until it is woken or, for a clock that
  // runs by itself, until the deadline.
  virtual void block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline) = 0;
  // Wakes every registered waiter.
  void wakeAll();

 private:
  void add(ClockEvent* event);
  void remove(ClockEvent* event);

  mutable std::mutex waitersMutex_;
  std::vector<ClockEvent*> waiters_;
  mutable std::condition_variable waitersChanged_;
  std::atomic<bool> ended_{false};

  friend class SteppedClock;
};

// The monotonic counter of Clock.h.
class MonotonicClock final : public IoClock {
 public:
  std::uint64_t now() const override;

 protected:
  void block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline) override;
};

// Time that moves only when advanced.
class SteppedClock final : public IoClock {
 public:
  explicit SteppedClock(std::uint64_t start = 1'000'000'000'000ULL) : now_(start) {}
  std::uint64_t now() const override { return now_.load(std::memory_order_acquire); }
  void advanceMilliseconds(std::uint64_t milliseconds);
  void advanceTicks(std::uint64_t ticks);
  // Waits (in real time, without limit) until at least n events wait on the clock.
  void awaitWaiters(std::size_t n) const;

 protected:
  void block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline) override;

 private:
  std::atomic<std::uint64_t> now_;
};

// The clock in effect (the monotonic one unless a test installed another).
std::shared_ptr<IoClock> ioClock();
inline std::uint64_t ioNow() { return ioClock()->now(); }
void installIoClock(std::shared_ptr<IoClock> clock);

// Installs a clock for its lifetime and puts the previous one back.
class ScopedIoClock {
 public:
  explicit ScopedIoClock(std::shared_ptr<IoClock> clock);
  ~ScopedIoClock();
  ScopedIoClock(const ScopedIoClock&) = delete;
  ScopedIoClock& operator=(const ScopedIoClock&) = delete;

 private:
  std::shared_ptr<IoClock> previous_;
};

// Milliseconds as counter ticks, saturating.
std::uint64_t millisecondsToTicks(std::uint64_t milliseconds);

// A manual-reset event whose timed waits run on the I/O clock in effect when the
// wait begins.
class ClockEvent {
 public:
  ClockEvent() = default;
  ClockEvent(const ClockEvent&) = delete;
  ClockEvent& operator=(const ClockEvent&) = delete;

  void set();
  void reset();
  bool isSet() const;
  // True when the event was set before the deadline (counter ticks) passed.
  bool waitUntil(std::uint64_t deadline);
  bool waitForMilliseconds(std::uint64_t milliseconds);

 private:
  friend class IoClock;
  // Wakes a waiter so it looks at the clock again.
  void poke();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Lets the calling thread's time pass on the I/O clock: a stepped clock must be
// advanced past the delay. False when the clock's waits were ended first.
bool ioSleepMilliseconds(std::uint64_t milliseconds);

}  // namespace platform
