// The virtual clock of a lab with "virtual_time": it starts at 0 and moves only
// while the program waits, so a sleep of an hour, a drive's time-out or a format's
// progress costs no real time.
//
// The clock stands still while any participant is busy (a script running, an I/O
// request in progress, a simulator thread at work: see IoClock.h). Once none is,
// it jumps to the earliest deadline among the waits in progress (a sleep's end, a
// time-out, a completion due or another simulated event: ClockSchedule.h) and
// wakes the waits whose deadline that is; never past any of them. Hence:
//   - a wait returns with the clock exactly at its deadline, unless what it waits
//     for comes first (an event set by work still in progress holds the clock
//     until the waiter runs again);
//   - waits return in the order of their deadlines, and so two sessions sleeping
//     at once wake in the order of their deadlines, each seeing its own: one
//     sleeping 5 s and one 10 s from the same time wake at 5 s and 10 s, whatever
//     the real-time scheduling of their threads;
//   - a wait that begins later counts from the time the clock shows then.
// A wait without a deadline moves nothing. Real time plays no part, so the order
// in which things happen on the clock is the same on every run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/IoClock.h"
#include "platform/PerformanceCounterSource.h"

namespace platform {

class VirtualClock final : public IoClock {
 public:
  std::uint64_t now() const override { return now_.load(std::memory_order_acquire); }

 protected:
  void beginWait(ClockWait& wait, bool participant) override;
  void endWait(ClockWait& wait, bool participant) override;
  void resumeWait(ClockWait& wait) override;
  void eventSet(ClockEvent* event) override;
  void changeBusy(int delta) override;
  void block(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline,
             const RealTime* realEnd) override;

 private:
  // Moves the clock on while nothing is busy (mutex_ held).
  void advance();

  std::mutex mutex_;
  std::vector<ClockWait*> waits_;  // in progress
  long busy_ = 0;                  // busy participants and woken waits
  std::atomic<std::uint64_t> now_{0};
};

// The engine's performance-counter source on the I/O clock in effect: its counter
// reads the clock, its sleeps are clock waits.
const PerformanceCounterSource& ioClockCounterSource() noexcept;

}  // namespace platform
