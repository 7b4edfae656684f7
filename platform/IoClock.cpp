#include "platform/IoClock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/Clock.h"

namespace platform {

namespace {

std::mutex clockMutex;
std::shared_ptr<IoClock>& installedClock() {
  static std::shared_ptr<IoClock> clock = std::make_shared<MonotonicClock>();
  return clock;
}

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
  std::lock_guard lock(clockMutex);
  previous = std::exchange(installedClock(), std::move(clock));
}

ScopedIoClock::ScopedIoClock(std::shared_ptr<IoClock> clock) : previous_(ioClock()) { installIoClock(std::move(clock)); }

ScopedIoClock::~ScopedIoClock() { installIoClock(std::move(previous_)); }

// ---- IoClock -------------------------------------------------------------------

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

void MonotonicClock::block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline) {
  // The monotonic counter and the steady clock are both CLOCK_MONOTONIC.
  const auto maxTicks = static_cast<std::uint64_t>(std::chrono::steady_clock::duration::max().count() / 2);
  const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(std::min(deadline, maxTicks))};
  cv.wait_until(lock, until);
}

void SteppedClock::advanceMilliseconds(std::uint64_t milliseconds) { advanceTicks(millisecondsToTicks(milliseconds)); }

void SteppedClock::advanceTicks(std::uint64_t ticks) {
  now_.fetch_add(ticks, std::memory_order_acq_rel);
  wakeAll();
}

void SteppedClock::awaitWaiters(std::size_t n) const {
  std::unique_lock lock(waitersMutex_);
  waitersChanged_.wait(lock, [&] { return waiters_.size() >= n; });
}

void SteppedClock::block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t) {
  cv.wait(lock);
}

// ---- ClockEvent ----------------------------------------------------------------

void ClockEvent::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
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

bool ClockEvent::waitUntil(std::uint64_t deadline) {
  const std::shared_ptr<IoClock> clock = ioClock();
  // Registered before the event's lock is taken: the clock pokes its waiters under
  // its own lock and then takes theirs, never the other way round.
  clock->add(this);
  bool result = false;
  {
    std::unique_lock lock(mutex_);
    while (!set_ && !clock->waitsEnded() && clock->now() < deadline) clock->block(lock, cv_, deadline);
    result = set_;
  }
  clock->remove(this);
  return result;
}

bool ClockEvent::waitForMilliseconds(std::uint64_t milliseconds) {
  const std::uint64_t start = ioNow();
  const std::uint64_t ticks = millisecondsToTicks(milliseconds);
  const std::uint64_t deadline = ticks > std::numeric_limits<std::uint64_t>::max() - start
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : start + ticks;
  return waitUntil(deadline);
}

bool ioSleepMilliseconds(std::uint64_t milliseconds) {
  ClockEvent never;
  never.waitForMilliseconds(milliseconds);
  return !ioClock()->waitsEnded();
}

}  // namespace platform
