/*
 * Paces the progress polls of a long-running drive operation. Step sleeps, returns early until the
 * due time, then calls the derived class's poll and schedules the next one. startPolling must run
 * before the first Step, because both the due time and the elapsed time build on it.
 */
#include "Diag/PollingTest.h"

#include <algorithm>

namespace _Diag {

namespace {

constexpr std::int32_t kPollSleepSeconds = 3;
constexpr std::uint32_t kFirstPollSeconds = 5;
constexpr std::uint32_t kShortestInterval = 5;
constexpr std::uint32_t kLongestInterval = 50;
constexpr std::uint32_t kIntervalAtZero = 27;

}  // namespace

std::uint32_t PollingTest::pollInterval(std::uint8_t percent, std::uint32_t interval, std::uint64_t elapsedSeconds) {
  if (interval == 0) {
    if (percent == 0) return kIntervalAtZero;
    const std::uint64_t m = percent % 2 == 1 ? 1 : 2;
    // Capping the elapsed time at half the range keeps the doubling from overflowing. At 10 %
    // after 100 seconds this gives 100 * 2 / 10 = 20 seconds.
    const std::uint64_t estimate = std::min<std::uint64_t>(elapsedSeconds, UINT64_MAX / 2) * m / percent;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(estimate, kShortestInterval, kLongestInterval));
  }
  return std::clamp(interval, kShortestInterval, kLongestInterval);
}

void PollingTest::startPolling() {
  startTime_ = now();
  nextPollTime_ = startTime_ + kFirstPollSeconds;
}

bool PollingTest::Step() {
  SleepSeconds(kPollSleepSeconds);
  const std::uint64_t time = now();
  if (time < nextPollTime_) return true;
  std::uint8_t percent = lastPercent();
  std::uint32_t interval = 0;
  if (!poll(percent, interval)) return false;
  const std::uint64_t elapsed = time - startTime_;
  if (interval == 0 && percent != 0) estimated(elapsed);
  nextPollTime_ = time + pollInterval(percent, interval, elapsed);
  return setProgress(percent);
}

}  // namespace _Diag
