#include "platform/IoClock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/Clock.h"
#include "platform/ClockSchedule.h"

namespace platform {

namespace {

std::mutex clockMutex;
std::shared_ptr<IoClock>& installedClock() {
  static std::shared_ptr<IoClock> clock = std::make_shared<MonotonicClock>();
  return clock;
}

// How the calling thread takes part in a clock's time: busy while it is inside a
// ClockParticipant scope and neither waiting on a clock nor inside a ClockIdle.
struct Taking {
  std::shared_ptr<IoClock> clock;  // of the outermost participant scope
  int participant = 0;             // participant scopes
  int idle = 0;                    // idle scopes and clock waits
  bool busy() const { return participant > 0 && idle == 0; }
};
thread_local Taking taking;

}  // namespace

std::uint64_t millisecondsToTicks(std::uint64_t milliseconds) {
  constexpr std::uint64_t perMs = kCounterFrequency / 1000;
  if (milliseconds > std::numeric_limits<std::uint64_t>::max() / perMs) return std::numeric_limits<std::uint64_t>::max();
  return milliseconds * perMs;
}

std::shared_ptr<IoClock> ioClock() {
  std::lock_guard lock(clockMutex);
  return installedClock();
}

void installIoClock(std::shared_ptr<IoClock> clock) {
  if (!clock) clock = std::make_shared<MonotonicClock>();
  std::shared_ptr<IoClock> previous;  // released outside the lock
  {
    std::lock_guard lock(clockMutex);
    previous = std::exchange(installedClock(), std::move(clock));
  }
  scheduleClockChanged();
}

ScopedIoClock::ScopedIoClock(std::shared_ptr<IoClock> clock) : previous_(ioClock()) { installIoClock(std::move(clock)); }

ScopedIoClock::~ScopedIoClock() { installIoClock(std::move(previous_)); }

// ---- IoClock -------------------------------------------------------------------

void IoClock::beginWait(ClockWait& wait, bool) { add(wait.event); }

void IoClock::endWait(ClockWait& wait, bool) { remove(wait.event); }

void IoClock::add(ClockEvent* event) {
  std::lock_guard lock(waitersMutex_);
  waiters_.push_back(event);
  waitersChanged_.notify_all();
}

void IoClock::remove(ClockEvent* event) {
  std::lock_guard lock(waitersMutex_);
  const auto it = std::find(waiters_.begin(), waiters_.end(), event);
  if (it != waiters_.end()) waiters_.erase(it);
  waitersChanged_.notify_all();
}

std::size_t IoClock::waiterCount() const {
  std::lock_guard lock(waitersMutex_);
  return waiters_.size();
}

void IoClock::awaitWaiters(std::size_t n) const {
  std::unique_lock lock(waitersMutex_);
  waitersChanged_.wait(lock, [&] { return waiters_.size() >= n; });
}

void IoClock::wakeAll() {
  // A waiter leaves the list only under this lock, so every event poked is alive.
  std::lock_guard lock(waitersMutex_);
  for (ClockEvent* event : waiters_) event->poke();
}

void IoClock::endWaits() {
  ended_.store(true, std::memory_order_release);
  wakeAll();
}

std::uint64_t MonotonicClock::now() const {
  std::uint64_t ticks = 0;
  readCounter(ticks);
  return ticks;
}

void MonotonicClock::block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline,
                           const RealTime* realEnd) {
  // The monotonic counter and the steady clock are both CLOCK_MONOTONIC.
  const auto maxTicks = static_cast<std::uint64_t>(std::chrono::steady_clock::duration::max().count() / 2);
  const RealTime until{std::chrono::nanoseconds(std::min(deadline, maxTicks))};
  cv.wait_until(lock, realEnd != nullptr ? std::min(until, *realEnd) : until);
}

void SteppedClock::advanceMilliseconds(std::uint64_t milliseconds) { advanceTicks(millisecondsToTicks(milliseconds)); }

void SteppedClock::advanceTicks(std::uint64_t ticks) {
  now_.fetch_add(ticks, std::memory_order_acq_rel);
  wakeAll();
}

void IoClock::blockUntilWoken(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              const RealTime* realEnd) {
  if (realEnd != nullptr)
    cv.wait_until(lock, *realEnd);
  else
    cv.wait(lock);
}

void SteppedClock::block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t,
                         const RealTime* realEnd) {
  blockUntilWoken(lock, cv, realEnd);
}

// ---- taking part ---------------------------------------------------------------

ClockParticipant::ClockParticipant() : ClockParticipant(nullptr) {}

ClockParticipant::ClockParticipant(std::shared_ptr<IoClock> clock) {
  if (taking.participant++ != 0) return;
  taking.clock = clock ? std::move(clock) : ioClock();
  if (taking.idle == 0) taking.clock->changeBusy(1);
}

ClockParticipant::~ClockParticipant() {
  if (--taking.participant != 0) return;
  if (taking.idle == 0) taking.clock->changeBusy(-1);
  taking.clock.reset();
}

ClockHold::ClockHold(std::shared_ptr<IoClock> clock) : clock_(std::move(clock)) {
  if (clock_) clock_->changeBusy(1);
}

ClockHold& ClockHold::operator=(ClockHold&& other) noexcept {
  if (this != &other) {
    release();
    clock_ = std::move(other.clock_);
  }
  return *this;
}

void ClockHold::release() {
  if (clock_) clock_->changeBusy(-1);
  clock_.reset();
}

ClockIdle::ClockIdle() {
  if (taking.idle++ == 0 && taking.participant > 0) taking.clock->changeBusy(-1);
}

ClockIdle::~ClockIdle() {
  if (--taking.idle == 0 && taking.participant > 0) taking.clock->changeBusy(1);
}

// ---- ClockEvent ----------------------------------------------------------------

void ClockEvent::set() {
  std::shared_ptr<IoClock> clock;
  {
    std::lock_guard lock(mutex_);
    set_ = true;
    clock = waitingOn_;
  }
  announceSet(clock);
}

void ClockEvent::announceSet(const std::shared_ptr<IoClock>& clock) {
  // The clock learns of it before the waiter runs: a virtual clock does not move
  // on between the setter's work and the waiter's. The notice may come late, to a
  // wait that began after the event was reset: that waiter finds its wait marked
  // woken with nothing to return for, and hands the mark back (resumeWait). The
  // poke reaches it asleep or after the mark.
  if (clock) clock->eventSet(this);
  poke();
}

void ClockEvent::reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool ClockEvent::isSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void ClockEvent::poke() {
  // Taking the lock orders the poke after a waiter's look at the clock: a waiter
  // that saw the old time is asleep by now and gets the notification.
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

bool ClockEvent::waitUntil(std::uint64_t deadline) { return wait(deadline, nullptr); }

bool ClockEvent::pollUntil(std::uint64_t deadline, std::chrono::milliseconds atMost) {
  const RealTime end = std::chrono::steady_clock::now() + atMost;
  return wait(deadline, &end);
}

bool ClockEvent::wait(std::uint64_t deadline, const RealTime* realEnd) {
  const std::shared_ptr<IoClock> clock = ioClock();
  // A busy participant is no longer busy while it waits: on this clock as part of
  // the wait's beginning, on another (the clock changed) beside it.
  const bool participant = taking.busy();
  const bool here = participant && taking.clock == clock;
  if (participant && !here) taking.clock->changeBusy(-1);
  ++taking.idle;
  {
    std::lock_guard lock(mutex_);
    waitingOn_ = clock;
    ++waits_;
  }
  // Registered before the event's lock is taken: the clock pokes its waiters under
  // its own lock and then takes theirs, never the other way round.
  ClockWait wait{this, deadline};
  clock->beginWait(wait, here);
  bool result = false;
  {
    std::unique_lock lock(mutex_);
    while (!set_ && !clock->waitsEnded() && clock->now() < deadline &&
           (realEnd == nullptr || std::chrono::steady_clock::now() < *realEnd)) {
      if (wait.woken.load(std::memory_order_acquire)) {
        // Woken for a set taken back before this waiter looked: it sleeps on, and
        // must not hold a virtual clock still meanwhile.
        lock.unlock();
        clock->resumeWait(wait);
        lock.lock();
        continue;
      }
      clock->block(lock, cv_, deadline, realEnd);
    }
    result = set_;
  }
  clock->endWait(wait, here);
  {
    std::lock_guard lock(mutex_);
    if (--waits_ == 0) waitingOn_.reset();
  }
  --taking.idle;
  if (participant && !here) taking.clock->changeBusy(1);
  return result;
}

std::uint64_t ioDeadlineAfter(std::uint64_t ticks) {
  const std::uint64_t start = ioNow();
  return ticks > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                   : start + ticks;
}

bool ClockEvent::waitForMilliseconds(std::uint64_t milliseconds) {
  return waitUntil(ioDeadlineAfter(millisecondsToTicks(milliseconds)));
}

bool ioSleepMilliseconds(std::uint64_t milliseconds) {
  ClockEvent never;
  never.waitForMilliseconds(milliseconds);
  return !ioClock()->waitsEnded();
}

}  // namespace platform
