// Thread identity and processor affinity.
#pragma once

#include <cstdint>

namespace platform {

// A process-unique serial of the calling thread: 1 for the first thread that asks,
// then counting up. Never reused, unlike an OS thread id, so per-thread registries
// never hand an ended thread's state to a new thread.
std::uint32_t currentThreadSerial() noexcept;

// Pinning of timer-creating threads to one processor. Off by default: the monotonic
// clock is consistent across processors on Linux. Set ZKV_PIN_TIMER_THREADS=1 or call
// setTimerAffinityPinning(true) to bind such threads to the lowest allowed processor.
void setTimerAffinityPinning(bool enabled) noexcept;
bool timerAffinityPinning() noexcept;

// Binds the calling thread to the lowest-numbered processor the process may use.
// Returns false when the affinity mask is empty or cannot be read or set.
bool pinThreadToLowestProcessor() noexcept;

}  // namespace platform
