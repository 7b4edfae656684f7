// Where the engine's timers read the high-resolution counter, its frequency and
// their sleeps. The monotonic clock of Clock.h by default.
#pragma once

#include <cstdint>

namespace platform {

struct PerformanceCounterSource {
  bool (*readCounter)(std::uint64_t& ticks) noexcept;
  bool (*counterFrequency)(std::uint64_t& frequency) noexcept;
  void (*sleepMilliseconds)(std::uint32_t milliseconds) noexcept;
  // Waits that end on the microsecond; null: they spin on the counter (a counter
  // that moves only while its reader waits needs this).
  void (*sleepMicroseconds)(std::uint64_t microseconds) noexcept = nullptr;
};

// Routes every counter read, frequency query and timer sleep through `source`
// (which must outlive its use, and have the first three functions); null restores
// the monotonic clock. A virtual-time lab puts the I/O clock here
// (ioClockCounterSource); tests put a counter of their own, to simulate a missing
// counter or drive time by hand without waiting.
void setPerformanceCounterSource(const PerformanceCounterSource* source) noexcept;

// The source in effect.
const PerformanceCounterSource& performanceCounterSource() noexcept;

}  // namespace platform
