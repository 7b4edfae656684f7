// Monotonic high-resolution counter and sleeping, in place of the Windows
// performance counter and Sleep.
#pragma once

#include <cstdint>

namespace platform {

// Counter ticks per second. The counter counts nanoseconds of the monotonic clock.
constexpr std::uint64_t kCounterFrequency = 1'000'000'000ULL;

// Reads the monotonic counter. Returns false (and 0) only when the clock cannot be read.
bool readCounter(std::uint64_t& ticks) noexcept;

// Reports the counter frequency; false when no counter is available.
bool counterFrequency(std::uint64_t& frequency) noexcept;

// Sleeps the calling thread for the given milliseconds (0 yields the processor).
void sleepMilliseconds(std::uint32_t milliseconds) noexcept;

}  // namespace platform
