// Calendar time: the wall clock (seconds since 1970-01-01 00:00:00 UTC) and its
// conversion to local time. Tests replace the wall clock so that time stamps in
// script output are fixed.
#pragma once

#include <ctime>

namespace platform {

// A wall-clock reading in seconds since the epoch.
using WallClockSource = std::time_t (*)() noexcept;

// Routes every wallClockNow() through `source`; null restores the system clock.
void setWallClockSource(WallClockSource source) noexcept;

// The current calendar time from the source in effect.
std::time_t wallClockNow() noexcept;

// The time broken down in the local time zone into `out`; false (out untouched)
// when the value cannot be represented. Thread-safe: no shared static buffer.
bool localTime(std::time_t time, std::tm& out) noexcept;

}  // namespace platform
