/*
 * Counts time and sleeps on the monotonic clock, so setting the wall clock disturbs neither.
 */
#include "platform/Clock.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

namespace platform {

bool readCounter(std::uint64_t& ticks) noexcept {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    ticks = 0;
    return false;
  }
  // 2 s and 5 ns give 2,000,000,005 ticks.
  ticks = static_cast<std::uint64_t>(ts.tv_sec) * kCounterFrequency + static_cast<std::uint64_t>(ts.tv_nsec);
  return true;
}

bool counterFrequency(std::uint64_t& frequency) noexcept {
  timespec ts{};
  if (clock_getres(CLOCK_MONOTONIC, &ts) != 0) {
    frequency = 0;
    return false;
  }
  frequency = kCounterFrequency;
  return true;
}

void sleepMilliseconds(std::uint32_t milliseconds) noexcept {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // 1500 ms become 1 s and 500,000,000 ns. An interrupted sleep writes what is left back into req,
  // so the loop does not start over.
  timespec req{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
  // Resume after signals until the whole interval has passed.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &req) == EINTR) {
  }
}

}  // namespace platform
