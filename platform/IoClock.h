// The simulated clock: the counter device requests are stamped with and the time
// every wait, sleep, delay, timer and time-out runs on, the drives' own timing
// included. The monotonic clock by default; a lab with "virtual_time" installs a
// VirtualClock (VirtualClock.h), whose time moves only while the program waits;
// tests install a SteppedClock and move time by hand, so a twenty-second time-out
// takes no real time and happens exactly when the test says.
//
// Every timed wait is a ClockEvent wait. A clock keeps the events that wait on it,
// so stepping it (or ending its waits at shutdown) wakes them.
//
// Threads that do the program's work on the clock's time (a script running, an
// I/O request in progress, a simulator thread at work) take part in it
// (ClockParticipant): a virtual clock stands still while any of them is busy, and
// a participant is busy except while it waits on the clock or in a ClockIdle
// scope (waiting for the next command, for a dialog's answer).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ClockEvent;

using RealTime = std::chrono::steady_clock::time_point;

// One wait in progress on a clock.
struct ClockWait {
  ClockEvent* event = nullptr;
  std::uint64_t deadline = 0;
  // A virtual clock's: the wait holds the clock still until it returns. Written
  // under the clock's lock; the waiter reads it under its event's.
  std::atomic<bool> woken{false};
};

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

  // How long (real milliseconds) a wait for `deadline` may block before it looks at
  // the clock again, the clock being at `now`: -1, until woken, for a clock that
  // moves only when told.
  virtual int realMillisecondsUntil(std::uint64_t deadline, std::uint64_t now) const;

  // Events waiting now (tests wait for a request to reach its wait); the clock's own
  // machinery (the event schedule's wake-up) is not counted.
  std::size_t waiterCount() const;
  // Waits (in real time, without limit) until at least n events, counted as by
  // waiterCount, wait on the clock.
  void awaitWaiters(std::size_t n) const;
  // Waits (in real time, without limit) until `event` waits on the clock.
  void awaitWaiter(const ClockEvent& event) const;

 protected:
  friend class ClockEvent;
  friend class ClockParticipant;
  friend class ClockIdle;
  friend class ClockHold;
  // A wait begins or ends; `participant`: the waiting thread takes part in this
  // clock's time and was busy until the wait began. Called without the event's
  // lock.
  virtual void beginWait(ClockWait& wait, bool participant);
  virtual void endWait(ClockWait& wait, bool participant);
  // A woken wait found nothing to return for (its event was set and reset again
  // before the waiter looked) and waits on. Called without the event's lock.
  virtual void resumeWait(ClockWait&) {}
  // `event`, which may have a waiter, was set (by a thread still at work).
  virtual void eventSet(ClockEvent*) {}
  // The count of busy participants moves by `delta`.
  virtual void changeBusy(int) {}
  // Blocks the waiter (its lock held) until it is woken or, for a clock that
  // runs by itself, until the deadline; in any case no later than `realEnd` when
  // one is given.
  virtual void block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline,
                     const RealTime* realEnd) = 0;
  // block() of a clock that moves only when told: until woken, or `realEnd`.
  static void blockUntilWoken(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const RealTime* realEnd);
  // Wakes every registered waiter.
  void wakeAll();

 private:
  void add(ClockEvent* event);
  void remove(ClockEvent* event);
  std::size_t countedWaiters() const;  // waitersMutex_ held

  mutable std::mutex waitersMutex_;
  std::vector<ClockEvent*> waiters_;
  mutable std::condition_variable waitersChanged_;
  std::atomic<bool> ended_{false};

  friend class SteppedClock;
  friend class VirtualClock;
};

// The monotonic counter of Clock.h.
class MonotonicClock final : public IoClock {
 public:
  std::uint64_t now() const override;
  int realMillisecondsUntil(std::uint64_t deadline, std::uint64_t now) const override;

 protected:
  void block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline,
             const RealTime* realEnd) override;
};

// Time that moves only when advanced.
class SteppedClock final : public IoClock {
 public:
  explicit SteppedClock(std::uint64_t start = 1'000'000'000'000ULL) : now_(start) {}
  std::uint64_t now() const override { return now_.load(std::memory_order_acquire); }
  void advanceMilliseconds(std::uint64_t milliseconds);
  void advanceTicks(std::uint64_t ticks);

 protected:
  void block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline,
             const RealTime* realEnd) override;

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
// The time `ticks` after now on the clock in effect, saturating.
std::uint64_t ioDeadlineAfter(std::uint64_t ticks);
// The time `ticks` after `start`, saturating.
std::uint64_t deadlineAfter(std::uint64_t start, std::uint64_t ticks);

// The calling thread takes part in the clock's time while the scope lives (on the
// clock in effect when the outermost scope began, or on `clock`). Scopes nest.
class ClockParticipant {
 public:
  ClockParticipant();
  explicit ClockParticipant(std::shared_ptr<IoClock> clock);
  ~ClockParticipant();
  ClockParticipant(const ClockParticipant&) = delete;
  ClockParticipant& operator=(const ClockParticipant&) = delete;
};

// Work in progress that no thread does yet (a request queued for a worker) holds
// the clock still while the hold lives.
class ClockHold {
 public:
  ClockHold() = default;
  explicit ClockHold(std::shared_ptr<IoClock> clock);
  ClockHold(ClockHold&& other) noexcept : clock_(std::move(other.clock_)) {}
  ClockHold& operator=(ClockHold&& other) noexcept;
  ~ClockHold() { release(); }
  void release();
  const std::shared_ptr<IoClock>& clock() const { return clock_; }

 private:
  std::shared_ptr<IoClock> clock_;
};

// The calling thread, when it takes part in the clock's time, waits for something
// off the clock while the scope lives (the next command, a dialog's answer): it
// does not hold the clock still. Scopes nest.
class ClockIdle {
 public:
  ClockIdle();
  ~ClockIdle();
  ClockIdle(const ClockIdle&) = delete;
  ClockIdle& operator=(const ClockIdle&) = delete;
};

// A manual-reset event whose timed waits run on the I/O clock in effect when the
// wait begins.
class ClockEvent {
 public:
  ClockEvent() = default;
  // An event of the clock's own machinery, left out of waiterCount.
  struct Internal {};
  explicit ClockEvent(Internal) : internal_(true) {}
  ClockEvent(const ClockEvent&) = delete;
  ClockEvent& operator=(const ClockEvent&) = delete;

  void set();
  void reset();
  bool isSet() const;
  // True when the event was set before the deadline (counter ticks) passed.
  bool waitUntil(std::uint64_t deadline);
  bool waitForMilliseconds(std::uint64_t milliseconds);
  // As waitUntil, but a poll that must also notice something off the clock (a
  // shutdown flag): it returns after `atMost` of real time at the latest.
  bool pollUntil(std::uint64_t deadline, std::chrono::milliseconds atMost);
  // As waitUntil, and also until the file descriptor has data to read: true when
  // it has (`fdReadable` then true) or the event was set.
  bool waitReadable(int fd, std::uint64_t deadline, bool& fdReadable);

  ~ClockEvent();

 private:
  friend class IoClock;
  friend class VirtualClock;
  friend struct ClockEventTestAccess;  // tests: a set's notice to the clock on its own
  bool wait(std::uint64_t deadline, const RealTime* realEnd, int fd = -1, bool* fdReadable = nullptr);
  // Blocks until the descriptor is readable, the event is woken or the clock's
  // bound for the deadline passes (the clock read at `now`); the lock is released
  // meanwhile.
  void blockOnDescriptor(std::unique_lock<std::mutex>& lock, IoClock& clock, std::uint64_t deadline,
                         std::uint64_t now, int fd, bool& fdReadable);
  // What a set tells the clock of its waits and then the waiters, after the flag
  // is stored.
  void announceSet(const std::shared_ptr<IoClock>& clock);
  // Wakes a waiter so it looks at the clock again.
  void poke();
  // Wakes a waiter blocked on a descriptor (mutex_ held); none there, no write.
  void signalDescriptorWait();

  const bool internal_ = false;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
  std::shared_ptr<IoClock> waitingOn_;  // the clock of the waits in progress
  int waits_ = 0;
  int wakeFd_ = -1;  // an eventfd, made by the first descriptor wait
  int polling_ = 0;  // waiters blocked on a descriptor (or about to be, the lock given up)
  bool wakePending_ = false;  // the eventfd was written and not drained yet
};

// Lets the calling thread's time pass on the I/O clock: a stepped clock must be
// advanced past the delay. False when the clock's waits were ended first.
bool ioSleepMilliseconds(std::uint64_t milliseconds);

}  // namespace platform
