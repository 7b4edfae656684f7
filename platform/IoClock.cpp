#include "platform/IoClock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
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
  return countedWaiters();
}

std::size_t IoClock::countedWaiters() const {
  return static_cast<std::size_t>(
      std::count_if(waiters_.begin(), waiters_.end(), [](const ClockEvent* event) { return !event->internal_; }));
}

void IoClock::awaitWaiters(std::size_t n) const {
  std::unique_lock lock(waitersMutex_);
  waitersChanged_.wait(lock, [&] { return countedWaiters() >= n; });
}

void IoClock::awaitWaiter(const ClockEvent& event) const {
  std::unique_lock lock(waitersMutex_);
  waitersChanged_.wait(lock, [&] { return std::find(waiters_.begin(), waiters_.end(), &event) != waiters_.end(); });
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

int IoClock::realMillisecondsUntil(std::uint64_t, std::uint64_t) const { return -1; }

int MonotonicClock::realMillisecondsUntil(std::uint64_t deadline, std::uint64_t now) const {
  if (deadline <= now) return 0;
  constexpr std::uint64_t perMs = kCounterFrequency / 1000;
  const std::uint64_t ms = (deadline - now + perMs - 1) / perMs;  // rounded up: never early
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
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

ClockEvent::~ClockEvent() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ClockEvent::signalDescriptorWait() {
  // A waiter that is not in poll looks at the flag and the clock under the lock
  // before it blocks again; one written count wakes every poller.
  if (wakeFd_ < 0 || polling_ == 0 || wakePending_) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  wakePending_ = true;
}

void ClockEvent::set() {
  std::shared_ptr<IoClock> clock;
  {
    std::lock_guard lock(mutex_);
    set_ = true;
    clock = waitingOn_;
    signalDescriptorWait();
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
  {
    std::lock_guard lock(mutex_);
    signalDescriptorWait();
  }
  cv_.notify_all();
}

bool ClockEvent::waitReadable(int fd, std::uint64_t deadline, bool& fdReadable) {
  fdReadable = false;
  {
    std::lock_guard lock(mutex_);
    if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  return wait(deadline, nullptr, fd, &fdReadable);
}

void ClockEvent::blockOnDescriptor(std::unique_lock<std::mutex>& lock, IoClock& clock, std::uint64_t deadline,
                                   std::uint64_t now, int fd, bool& fdReadable) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  int timeout = clock.realMillisecondsUntil(deadline, now);
  // Without its wake-up descriptor the wait looks at the clock now and then.
  if (wakeFd_ < 0 && (timeout < 0 || timeout > 10)) timeout = 10;
  ++polling_;
  lock.unlock();
  const int ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, timeout);
  lock.lock();
  --polling_;
  if (ready > 0 && (fds[1].revents & POLLIN) != 0 && wakePending_) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
    wakePending_ = false;
  }
  // A descriptor that failed or hung up counts as readable: the read answers why.
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) fdReadable = true;
}

bool ClockEvent::waitUntil(std::uint64_t deadline) { return wait(deadline, nullptr); }

bool ClockEvent::pollUntil(std::uint64_t deadline, std::chrono::milliseconds atMost) {
  const RealTime end = std::chrono::steady_clock::now() + atMost;
  return wait(deadline, &end);
}

bool ClockEvent::wait(std::uint64_t deadline, const RealTime* realEnd, int fd, bool* fdReadable) {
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
    std::uint64_t now = 0;
    while (!set_ && !clock->waitsEnded() && (now = clock->now()) < deadline &&
           (realEnd == nullptr || std::chrono::steady_clock::now() < *realEnd)) {
      if (wait.woken.load(std::memory_order_acquire)) {
        // Woken for a set taken back before this waiter looked: it sleeps on, and
        // must not hold a virtual clock still meanwhile.
        lock.unlock();
        clock->resumeWait(wait);
        lock.lock();
        continue;
      }
      if (fd < 0) {
        clock->block(lock, cv_, deadline, realEnd);
        continue;
      }
      blockOnDescriptor(lock, *clock, deadline, now, fd, *fdReadable);
      if (*fdReadable) break;
    }
    result = set_ || (fdReadable != nullptr && *fdReadable);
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

std::uint64_t deadlineAfter(std::uint64_t start, std::uint64_t ticks) {
  return ticks > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                   : start + ticks;
}

std::uint64_t ioDeadlineAfter(std::uint64_t ticks) { return deadlineAfter(ioNow(), ticks); }

bool ClockEvent::waitForMilliseconds(std::uint64_t milliseconds) {
  return waitUntil(ioDeadlineAfter(millisecondsToTicks(milliseconds)));
}

bool ioSleepMilliseconds(std::uint64_t milliseconds) {
  ClockEvent never;
  never.waitForMilliseconds(milliseconds);
  return !ioClock()->waitsEnded();
}

}  // namespace platform
