// High-resolution timing over the performance counter: tick conversions, the
// Timer interface with its performance-counter and fallback implementations,
// and sleeps that end on the microsecond.
#pragma once

#include <cstdint>

// Reads the performance counter; on failure `ticks` is 0 and the answer false.
bool ReadPerformanceCounter(std::uint64_t& ticks) noexcept;

// end - start, modulo 2^64.
std::uint64_t TickDifference(std::uint64_t start, std::uint64_t end) noexcept;

// Counter ticks per second, process-wide; written by every OSTimer construction,
// 0 while no counter was found.
std::uint64_t PerformanceFrequency() noexcept;

// frequency x 0.000001 x microseconds, truncated (saturates at UINT64_MAX).
std::uint64_t MicrosecondsToTicks(std::uint64_t microseconds) noexcept;

// ticks / frequency, times 1, 1000 or 1000000. With no known frequency the
// answer is 0.0 rather than an infinity or NaN.
double TicksToSeconds(std::uint64_t ticks) noexcept;
double TicksToMilliseconds(std::uint64_t ticks) noexcept;
double TicksToMicroseconds(std::uint64_t ticks) noexcept;

// Sleeps seconds x 1000 ms. Does nothing for 0, negative values or more than
// 2147483 seconds (the milliseconds would leave the signed 32-bit range).
void SleepSeconds(std::int32_t seconds) noexcept;

// Sleeps the whole seconds, then spins on the counter for the rest (or sleeps it,
// when the counter source sleeps to the microsecond). 2 when done, 0 when the
// counter could not be read.
int WaitMicroseconds(std::uint64_t microseconds) noexcept;
int WaitMilliseconds(std::uint64_t milliseconds) noexcept;

// Thrown by the OSTimer constructor.
enum eTIMER_STATUS { eTIMER_NO_PERFORMANCE_COUNTER = 1 };

// Stopwatch over the counter. start/stop/restart answer 2, or 0 when the counter
// could not be read (the reading is then 0). Each timer belongs to one thread.
class Timer {
 public:
  virtual int start() noexcept;
  virtual int stop() noexcept;
  virtual double ticksToSeconds(std::uint64_t ticks) const noexcept;
  virtual double elapsedSeconds() const noexcept;
  virtual double ticksToMilliseconds(std::uint64_t ticks) const noexcept;
  virtual double elapsedMilliseconds() const noexcept;
  virtual double ticksToMicroseconds(std::uint64_t ticks) const noexcept;
  virtual double elapsedMicroseconds() const noexcept;
  // stop - start, modulo 2^64.
  virtual std::uint64_t elapsedTicks() const noexcept;
  virtual int restart() noexcept;
  // Time from start to now; a failed read counts as a reading of 0.
  virtual double secondsSinceStart() const noexcept;
  virtual double millisecondsSinceStart() const noexcept;
  virtual double microsecondsSinceStart() const noexcept;
  virtual ~Timer();

 protected:
  constexpr Timer() = default;

 private:
  std::uint64_t m_start = 0;
  std::uint64_t m_stop = 0;
};

// The performance-counter timer. Construction binds the calling thread to its
// lowest allowed processor when timer pinning is on (see platform/Thread.h),
// records the counter frequency and throws eTIMER_NO_PERFORMANCE_COUNTER when
// there is no counter.
class OSTimer : public Timer {
 public:
  OSTimer();
};

// The fallback timer handed out when an OSTimer cannot be made. Behaves as Timer
// and adds six conversions that always answer 0.
class VoidTimer : public Timer {
 public:
  constexpr VoidTimer() = default;
  virtual std::uint64_t secondsToTicks(std::uint64_t seconds) const noexcept;
  virtual std::uint64_t millisecondsToTicks(std::uint64_t milliseconds) const noexcept;
  virtual std::uint64_t microsecondsToTicks(std::uint64_t microseconds) const noexcept;
  virtual double secondsFromTicks(std::uint64_t ticks) const noexcept;
  virtual double millisecondsFromTicks(std::uint64_t ticks) const noexcept;
  virtual double microsecondsFromTicks(std::uint64_t ticks) const noexcept;
};

// A new OSTimer, or the process-wide fallback VoidTimer when that fails.
// Never null, never throws. Hand the timer back with ReleaseTimer.
Timer* CreateTimer() noexcept;

// Deletes a timer from CreateTimer; null and the fallback timer are left alone.
// Answers 2.
int ReleaseTimer(Timer* timer) noexcept;
