/*
 * Measures and waits by the platform's performance counter. Raw readings go through
 * ReadPerformanceCounter, and the conversions between ticks and time share one process-wide
 * frequency, which stays 0 until an OSTimer stores one; a wait or conversion made earlier works
 * with 0 ticks per second. A Timer keeps two raw readings and converts them only when asked.
 * CreateTimer hands out one shared static object instead of failing, so ReleaseTimer must
 * recognise that object and not delete it.
 */
#include "engine/Timer.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "platform/PerformanceCounterSource.h"
#include "platform/Thread.h"

namespace {

// Relaxed order is enough because the number stands alone: no other data is published through it.
std::atomic<std::uint64_t> g_frequency{0};

// Handed out by CreateTimer when an OSTimer cannot be made; lives until exit.
constinit VoidTimer g_fallbackTimer;

double ticksOverFrequency(std::uint64_t ticks) noexcept {
  const std::uint64_t frequency = g_frequency.load(std::memory_order_relaxed);
  if (frequency == 0) return 0.0;
  return static_cast<double>(ticks) / static_cast<double>(frequency);
}

}  // namespace

bool ReadPerformanceCounter(std::uint64_t& ticks) noexcept {
  if (platform::performanceCounterSource().readCounter(ticks)) return true;
  ticks = 0;
  return false;
}

// Unsigned subtraction survives one wrap of the counter: from 2^64 - 10 to 5 gives 15.
std::uint64_t TickDifference(std::uint64_t start, std::uint64_t end) noexcept { return end - start; }

std::uint64_t PerformanceFrequency() noexcept { return g_frequency.load(std::memory_order_relaxed); }

std::uint64_t MicrosecondsToTicks(std::uint64_t microseconds) noexcept {
  // Computed in double so that a large product cannot wrap before the range check. At 10000000
  // ticks per second, 1500 microseconds give 15000 ticks; with frequency 0 the result is 0.
  const double ticks = static_cast<double>(PerformanceFrequency()) * 0.000001 * static_cast<double>(microseconds);
  // 2^64 is the first value that no longer fits.
  if (!(ticks < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ticks);
}

double TicksToSeconds(std::uint64_t ticks) noexcept { return ticksOverFrequency(ticks); }
double TicksToMilliseconds(std::uint64_t ticks) noexcept { return ticksOverFrequency(ticks) * 1000.0; }
double TicksToMicroseconds(std::uint64_t ticks) noexcept { return ticksOverFrequency(ticks) * 1000000.0; }

void SleepSeconds(std::int32_t seconds) noexcept {
  constexpr std::int32_t kMaxSeconds = std::numeric_limits<std::int32_t>::max() / 1000;  // 2147483
  if (seconds <= 0 || seconds > kMaxSeconds) return;
  platform::performanceCounterSource().sleepMilliseconds(static_cast<std::uint32_t>(seconds) * 1000U);
}

int WaitMicroseconds(std::uint64_t microseconds) noexcept {
  if (microseconds == 0) return 2;
  // Give the processor away for the whole seconds; SleepSeconds ignores counts
  // beyond its range, so clamping keeps that rule without a narrowing overflow.
  const std::uint64_t seconds = microseconds / 1000000U;
  SleepSeconds(static_cast<std::int32_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::int32_t>::max())));
  const std::uint64_t rest = microseconds % 1000000U;
  // A counter that moves only while its reader waits (the virtual clock) is waited
  // on, not spun on.
  if (const auto sleep = platform::performanceCounterSource().sleepMicroseconds) {
    if (rest != 0) sleep(rest);
    return 2;
  }

  // The start is read after the whole seconds were slept, so the spin covers only the rest:
  // 2500000 microseconds sleep 2 seconds, then spin for 500000. A failed reading from here on
  // answers 0 although the seconds have already passed.
  std::uint64_t start = 0;
  if (!ReadPerformanceCounter(start)) return 0;
  const std::uint64_t target = start + MicrosecondsToTicks(rest);
  // Busy wait for the sub-second rest; a counter that goes back ends the wait.
  for (;;) {
    std::uint64_t now = 0;
    if (!ReadPerformanceCounter(now)) return 0;
    if (now >= target || now < start) return 2;
  }
}

int WaitMilliseconds(std::uint64_t milliseconds) noexcept {
  // Saturates instead of wrapping: above 18446744073709551 milliseconds the product would leave 64
  // bits.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max() / 1000U;
  return WaitMicroseconds(milliseconds > kMax ? std::numeric_limits<std::uint64_t>::max() : milliseconds * 1000U);
}

// Timer

int Timer::start() noexcept { return ReadPerformanceCounter(m_start) ? 2 : 0; }

// Leaves m_start alone, so repeated stops each measure from the same start.
int Timer::stop() noexcept { return ReadPerformanceCounter(m_stop) ? 2 : 0; }

double Timer::ticksToSeconds(std::uint64_t ticks) const noexcept { return TicksToSeconds(ticks); }

// Needs a start and then a stop. Until stop has run, m_stop is 0 or an older reading, and the
// wrapped difference means nothing; restart does not clear it either.
double Timer::elapsedSeconds() const noexcept { return TicksToSeconds(TickDifference(m_start, m_stop)); }

// Uses the free function, so overriding ticksToSeconds in a subclass does not change this one;
// elapsedMilliseconds, by contrast, follows an overridden elapsedSeconds.
double Timer::ticksToMilliseconds(std::uint64_t ticks) const noexcept { return TicksToSeconds(ticks) * 1000.0; }

double Timer::elapsedMilliseconds() const noexcept { return elapsedSeconds() * 1000.0; }

double Timer::ticksToMicroseconds(std::uint64_t ticks) const noexcept { return TicksToSeconds(ticks) * 1000000.0; }

double Timer::elapsedMicroseconds() const noexcept { return elapsedSeconds() * 1000000.0; }

std::uint64_t Timer::elapsedTicks() const noexcept { return TickDifference(m_start, m_stop); }

int Timer::restart() noexcept { return start(); }

double Timer::secondsSinceStart() const noexcept {
  std::uint64_t now = 0;
  ReadPerformanceCounter(now);
  return TicksToSeconds(TickDifference(m_start, now));
}

double Timer::millisecondsSinceStart() const noexcept { return secondsSinceStart() * 1000.0; }

double Timer::microsecondsSinceStart() const noexcept { return secondsSinceStart() * 1000000.0; }

Timer::~Timer() = default;

// OSTimer

OSTimer::OSTimer() {
  // Keep this thread's counter readings on one processor when asked to.
  if (platform::timerAffinityPinning()) platform::pinThreadToLowestProcessor();
  std::uint64_t frequency = 0;
  if (!platform::performanceCounterSource().counterFrequency(frequency)) frequency = 0;
  // Stored before the throw, so a failed construction also resets the frequency for the whole
  // process, and TicksToSeconds then answers 0.0.
  g_frequency.store(frequency, std::memory_order_relaxed);
  if (frequency == 0) throw eTIMER_NO_PERFORMANCE_COUNTER;
}

// VoidTimer

std::uint64_t VoidTimer::secondsToTicks(std::uint64_t) const noexcept { return 0; }
std::uint64_t VoidTimer::millisecondsToTicks(std::uint64_t) const noexcept { return 0; }
std::uint64_t VoidTimer::microsecondsToTicks(std::uint64_t) const noexcept { return 0; }
double VoidTimer::secondsFromTicks(std::uint64_t) const noexcept { return 0.0; }
double VoidTimer::millisecondsFromTicks(std::uint64_t) const noexcept { return 0.0; }
double VoidTimer::microsecondsFromTicks(std::uint64_t) const noexcept { return 0.0; }

// Factory

Timer* CreateTimer() noexcept {
  try {
    // The status thrown by the constructor and a failed allocation both end in the catch below;
    // release passes the ownership to the caller.
    return std::make_unique<OSTimer>().release();
  } catch (...) {
    return &g_fallbackTimer;
  }
}

int ReleaseTimer(Timer* timer) noexcept {
  // Timer destructors do not throw, so releasing cannot fail.
  if (timer != &g_fallbackTimer) std::unique_ptr<Timer> owned(timer);
  return 2;
}
