// Simulated events: an action that runs when the simulated clock reaches a time
// (a completion due, a format's end, a drive ready again).
//
//   const std::uint64_t id = platform::scheduleIn(milliseconds, [drive] { drive->ready(); });
//   platform::cancelScheduled(id);  // false once it ran
//
// Actions run on the schedule's thread, one at a time, in time order (ties in the
// order scheduled), at their time on the clock in effect: with a virtual clock the
// clock stops there (no wait passes over an event) and does not move on while the
// action runs; without virtual time they run at that real time. An action runs
// with no lock of the caller's held; it may schedule further events.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// At `at` (counter ticks of the I/O clock).
std::uint64_t scheduleAt(std::uint64_t at, std::function<void()> action);
// `milliseconds` from now.
std::uint64_t scheduleIn(std::uint64_t milliseconds, std::function<void()> action);
// Takes an event back; false when it ran already (or was never scheduled).
bool cancelScheduled(std::uint64_t id);

// The I/O clock in effect changed: the schedule looks at the new one.
void scheduleClockChanged();

}  // namespace platform
