#include "platform/VirtualClock.h"

#include <algorithm>
#include <limits>

#include "platform/Clock.h"

namespace platform {

// A woken wait counts as busy until it returns: the waiter runs on at the time it
// was woken, and may wait again, before the clock moves on. One woken by a set
// that was taken back before its waiter looked counts as busy only until the
// waiter finds that out (resumeWait): its waiter sleeps on.

void VirtualClock::beginWait(ClockWait& wait, bool participant) {
  {
    std::lock_guard lock(mutex_);
    waits_.push_back(&wait);
    if (participant) --busy_;
    // Set before the wait began: it returns at once, at this time.
    if (wait.event->isSet()) {
      wait.woken = true;
      ++busy_;
    }
    advance();
  }
  // Listed once the clock knows of it: a test that sees the waiter listed may act
  // on its wait. A wake before this (its time, or the end of the waits) is seen
  // by the waiter's first look.
  add(wait.event);
}

void VirtualClock::endWait(ClockWait& wait, bool participant) {
  {
    std::lock_guard lock(mutex_);
    std::erase(waits_, &wait);
    if (participant) ++busy_;
    if (wait.woken) --busy_;
    advance();
  }
  remove(wait.event);
}

void VirtualClock::resumeWait(ClockWait& wait) {
  std::lock_guard lock(mutex_);
  // Set again meanwhile: the waiter returns now, still at this time.
  if (!wait.woken || wait.event->isSet()) return;
  wait.woken = false;
  --busy_;
  advance();
}

void VirtualClock::eventSet(ClockEvent* event) {
  std::lock_guard lock(mutex_);
  for (ClockWait* wait : waits_)
    if (wait->event == event && !wait->woken) {
      wait->woken = true;
      ++busy_;
    }
}

void VirtualClock::changeBusy(int delta) {
  std::lock_guard lock(mutex_);
  busy_ += delta;
  advance();
}

void VirtualClock::advance() {
  while (busy_ == 0 && !waitsEnded()) {
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    for (const ClockWait* wait : waits_)
      if (!wait->woken) next = std::min(next, wait->deadline);
    if (next == std::numeric_limits<std::uint64_t>::max()) return;  // nothing to wait for on the clock
    if (next > now()) now_.store(next, std::memory_order_release);
    const std::uint64_t at = now();
    for (ClockWait* wait : waits_)
      if (!wait->woken && wait->deadline <= at) {
        wait->woken = true;
        ++busy_;
        // Clock lock, then the event's: the order of every wake.
        wait->event->poke();
      }
  }
}

void VirtualClock::block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t,
                         const RealTime* realEnd) {
  // Woken by the clock's move, a set or the end of the waits.
  blockUntilWoken(lock, cv, realEnd);
}

// ---- the engine's counter ------------------------------------------------------

namespace {

bool readIoClock(std::uint64_t& ticks) noexcept {
  ticks = ioNow();
  return true;
}

bool ioClockFrequency(std::uint64_t& frequency) noexcept {
  frequency = kCounterFrequency;
  return true;
}

void sleepOnIoClock(std::uint32_t milliseconds) noexcept { ioSleepMilliseconds(milliseconds); }

void sleepMicrosecondsOnIoClock(std::uint64_t microseconds) noexcept {
  constexpr std::uint64_t kTicksPerUs = kCounterFrequency / 1'000'000;
  ClockEvent never;
  never.waitUntil(ioDeadlineAfter(microseconds > std::numeric_limits<std::uint64_t>::max() / kTicksPerUs
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : microseconds * kTicksPerUs));
}

constexpr PerformanceCounterSource kIoClockSource{&readIoClock, &ioClockFrequency, &sleepOnIoClock,
                                                  &sleepMicrosecondsOnIoClock};

}  // namespace

const PerformanceCounterSource& ioClockCounterSource() noexcept { return kIoClockSource; }

}  // namespace platform
