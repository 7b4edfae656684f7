/*
 * Drives the timer classes and wait functions with a hand-cranked counter, so that exact tick
 * values can be checked without waiting. The fake is installed through
 * platform::setPerformanceCounterSource before each TimerTest and removed after it; an OSTimer
 * must then be constructed, because that is what records the frequency used by the conversions.
 * Tests change the fake's static state and look at statuses, elapsed values, reads and recorded
 * sleeps. The last two tests use the real counter, for lower bounds and for processor pinning.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "engine/Timer.h"
#include "platform/PerformanceCounterSource.h"
#include "platform/Thread.h"

namespace {

// A counter driven by hand: readings come from `now` (advanced by `step` after
// each read) or from `onRead` when set; sleeps are recorded, never taken.
struct FakeCounter {
  // The state is static because the source is a table of plain functions that can carry no object.
  // SetUp puts the steering values back, or one test's settings would leak into the next.
  static inline bool readOk = true;
  static inline bool frequencyOk = true;
  static inline std::uint64_t now = 0;
  static inline std::uint64_t step = 0;
  static inline std::uint64_t frequency = 0;
  // Counts attempts, including failed ones and those answered by onRead.
  static inline std::uint64_t reads = 0;
  static inline std::uint64_t lastReading = 0;
  static inline std::function<bool(std::uint64_t&)> onRead;
  static inline std::vector<std::uint32_t> sleeps;

  static bool read(std::uint64_t& ticks) noexcept {
    ++reads;
    if (onRead) return onRead(ticks);
    if (!readOk) {
      ticks = 12345;  // garbage the timer code must not pass on
      return false;
    }
    // lastReading is the value handed out, before the step is added; `now` is already the next
    // reading.
    ticks = lastReading = now;
    now += step;
    return true;
  }
  static bool queryFrequency(std::uint64_t& f) noexcept {
    f = frequency;
    return frequencyOk;
  }
  // Does not move `now`, so a recorded sleep adds nothing to the ticks the spin loop sees.
  static void sleep(std::uint32_t ms) noexcept { sleeps.push_back(ms); }

  static constexpr platform::PerformanceCounterSource kSource{&read, &queryFrequency, &sleep};
};

class TimerTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kFrequency = 1'000'000;  // 1 tick = 1 us

  void SetUp() override {
    FakeCounter::readOk = true;
    FakeCounter::frequencyOk = true;
    FakeCounter::now = 5000;
    FakeCounter::step = 0;
    FakeCounter::frequency = kFrequency;
    FakeCounter::reads = 0;
    FakeCounter::onRead = nullptr;
    FakeCounter::sleeps.clear();
    platform::setPerformanceCounterSource(&FakeCounter::kSource);
    // Constructed only for its side effect; without it PerformanceFrequency could still hold the
    // value of an earlier test.
    OSTimer recordsFrequency;
    ASSERT_EQ(PerformanceFrequency(), kFrequency);
  }
  void TearDown() override {
    // Null brings back the platform's own counter, so later tests do not read the fake.
    platform::setPerformanceCounterSource(nullptr);
    FakeCounter::onRead = nullptr;
  }
};

TEST_F(TimerTest, TickConversions) {
  EXPECT_DOUBLE_EQ(TicksToSeconds(3 * kFrequency), 3.0);
  EXPECT_DOUBLE_EQ(TicksToMilliseconds(1500), 1.5);
  EXPECT_DOUBLE_EQ(TicksToMicroseconds(7), 7.0);
  EXPECT_EQ(MicrosecondsToTicks(2'500'000), 2'500'000U);
  // The arguments are start and end: 5 - 10 is -5, which modulo 2^64 is the maximum minus 4.
  EXPECT_EQ(TickDifference(10, 5), std::numeric_limits<std::uint64_t>::max() - 4);
  EXPECT_EQ(TickDifference(5, 10), 5U);

  FakeCounter::frequency = 1'000'000'000;
  // A changed frequency counts only once a new OSTimer has recorded it; at 1 GHz a microsecond is
  // 1000 ticks, so 1500 become 1,500,000.
  OSTimer nanoseconds;
  EXPECT_EQ(MicrosecondsToTicks(1500), 1'500'000U);
  EXPECT_EQ(MicrosecondsToTicks(999'999), 999'999'000U);
  // Out of range for 64 bits: saturates instead of an undefined conversion.
  EXPECT_EQ(MicrosecondsToTicks(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(TimerTest, StartStopAndElapsed) {
  OSTimer timer;
  // These timer calls answer 2 when the counter could be read and 0 when it could not.
  EXPECT_EQ(timer.start(), 2);
  FakeCounter::now += 3 * kFrequency;
  EXPECT_EQ(timer.stop(), 2);
  EXPECT_EQ(timer.elapsedTicks(), 3 * kFrequency);
  EXPECT_DOUBLE_EQ(timer.elapsedSeconds(), 3.0);
  EXPECT_DOUBLE_EQ(timer.elapsedMilliseconds(), 3000.0);
  EXPECT_DOUBLE_EQ(timer.elapsedMicroseconds(), 3'000'000.0);
  EXPECT_DOUBLE_EQ(timer.ticksToSeconds(250'000), 0.25);
  EXPECT_DOUBLE_EQ(timer.ticksToMilliseconds(250'000), 250.0);
  EXPECT_DOUBLE_EQ(timer.ticksToMicroseconds(250'000), 250'000.0);

  FakeCounter::now += kFrequency / 2;
  // Measured from the start and not from the stop: 3 s before the stop plus half a second after
  // it.
  EXPECT_DOUBLE_EQ(timer.secondsSinceStart(), 3.5);
  EXPECT_DOUBLE_EQ(timer.millisecondsSinceStart(), 3500.0);
  EXPECT_DOUBLE_EQ(timer.microsecondsSinceStart(), 3'500'000.0);

  // Moves the start to the current reading; the clock stands still here, so nothing has elapsed.
  EXPECT_EQ(timer.restart(), 2);
  EXPECT_DOUBLE_EQ(timer.secondsSinceStart(), 0.0);
  EXPECT_EQ(timer.stop(), 2);
  EXPECT_EQ(timer.elapsedTicks(), 0U);  // start and stop in the same tick

  // A stop before the start wraps modulo 2^64.
  FakeCounter::now -= 1;
  // The stop lands one tick before the start, and 0 - 1 in 64 bits is the largest value.
  timer.stop();
  EXPECT_EQ(timer.elapsedTicks(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(TimerTest, FailedCounterReadsAnswerZeroAndStoreZero) {
  std::uint64_t ticks = 99;
  FakeCounter::readOk = false;
  // The fake leaves 12345 behind when it fails, so the 0 must come from ReadPerformanceCounter
  // itself.
  EXPECT_FALSE(ReadPerformanceCounter(ticks));
  EXPECT_EQ(ticks, 0U);

  FakeCounter::readOk = true;
  // Start and stop both store 7,000,000. The failed start then stores 0 and leaves the stop, so
  // the elapsed value jumps from 0 to 7,000,000; after the failed stop it is 0 - 0.
  FakeCounter::now = 7 * kFrequency;
  OSTimer timer;
  ASSERT_EQ(timer.start(), 2);
  ASSERT_EQ(timer.stop(), 2);
  FakeCounter::readOk = false;
  EXPECT_EQ(timer.start(), 0);
  EXPECT_EQ(timer.restart(), 0);
  EXPECT_EQ(timer.elapsedTicks(), 7 * kFrequency);  // stop kept, start now 0
  EXPECT_EQ(timer.stop(), 0);
  EXPECT_EQ(timer.elapsedTicks(), 0U);
  EXPECT_DOUBLE_EQ(timer.secondsSinceStart(), 0.0);  // a failed read counts as 0
}

TEST_F(TimerTest, NoCounterThrowsAndCreateTimerFallsBack) {
  FakeCounter::frequencyOk = false;
  try {
    OSTimer timer;
    ADD_FAILURE() << "OSTimer without a counter did not throw";
  } catch (eTIMER_STATUS status) {
    // The constructor throws the status by value; callers without a counter have to catch it or go
    // through CreateTimer.
    EXPECT_EQ(status, 1);
  }
  EXPECT_EQ(PerformanceFrequency(), 0U);
  // A zero frequency gives 0, not an infinity or NaN.
  EXPECT_EQ(TicksToSeconds(1000), 0.0);
  EXPECT_EQ(TicksToMicroseconds(1000), 0.0);

  Timer* first = CreateTimer();
  Timer* second = CreateTimer();
  ASSERT_NE(first, nullptr);
  // The fallback is one shared object, so two requests give the same pointer.
  EXPECT_EQ(first, second);
  auto* fallback = dynamic_cast<VoidTimer*>(first);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->secondsToTicks(5), 0U);
  EXPECT_EQ(fallback->millisecondsToTicks(5), 0U);
  EXPECT_EQ(fallback->microsecondsToTicks(5), 0U);
  EXPECT_EQ(fallback->secondsFromTicks(5), 0.0);
  EXPECT_EQ(fallback->millisecondsFromTicks(5), 0.0);
  EXPECT_EQ(fallback->microsecondsFromTicks(5), 0.0);

  // Releasing the fallback must not destroy it, since other holders have the same pointer.
  EXPECT_EQ(ReleaseTimer(first), 2);
  EXPECT_EQ(ReleaseTimer(second), 2);
  // Still usable after release, and still handed out.
  EXPECT_EQ(first->start(), 2);
  EXPECT_EQ(first->elapsedSeconds(), 0.0);
  EXPECT_EQ(CreateTimer(), first);

  // A frequency query that succeeds with 0 counts as no counter as well.
  FakeCounter::frequencyOk = true;
  FakeCounter::frequency = 0;
  EXPECT_EQ(CreateTimer(), first);
}

TEST_F(TimerTest, CreateTimerMakesNewOSTimers) {
  Timer* a = CreateTimer();
  Timer* b = CreateTimer();
  ASSERT_NE(dynamic_cast<OSTimer*>(a), nullptr);
  ASSERT_NE(dynamic_cast<OSTimer*>(b), nullptr);
  // Unlike the fallback, each real timer is an object of its own and needs its own release.
  EXPECT_NE(a, b);
  EXPECT_EQ(ReleaseTimer(a), 2);
  EXPECT_EQ(ReleaseTimer(b), 2);
  // Null is accepted and reported like a normal release.
  EXPECT_EQ(ReleaseTimer(nullptr), 2);
}

TEST_F(TimerTest, SleepSecondsRange) {
  struct Row {
    std::int32_t seconds;
    std::vector<std::uint32_t> sleeps;
  };
  // Seconds become a signed 32-bit count of milliseconds: 2147483 gives 2147483000, which still
  // fits below 2147483647. Values outside the range, and those not above zero, do not sleep at
  // all.
  const Row rows[] = {
      {0, {}},
      {-1, {}},
      {std::numeric_limits<std::int32_t>::min(), {}},
      {2147484, {}},  // 2147484000 ms leaves the signed 32-bit range
      {std::numeric_limits<std::int32_t>::max(), {}},
      {1, {1000}},
      {2147483, {2147483000U}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.seconds);
    FakeCounter::sleeps.clear();
    SleepSeconds(r.seconds);
    EXPECT_EQ(FakeCounter::sleeps, r.sleeps);
  }
}

TEST_F(TimerTest, WaitSleepsWholeSecondsThenSpinsForTheRest) {
  // A zero wait returns before it touches the counter.
  EXPECT_EQ(WaitMicroseconds(0), 2);
  EXPECT_EQ(FakeCounter::reads, 0U);
  EXPECT_TRUE(FakeCounter::sleeps.empty());

  FakeCounter::step = 1000;  // 1 ms per reading
  const std::uint64_t start = FakeCounter::now;
  // One whole second is slept and 500,000 ticks are spun. The first reading sets the start and, at
  // 1000 ticks a step, the 500th after it reaches the target, hence 501 reads.
  EXPECT_EQ(WaitMicroseconds(1'500'000), 2);
  EXPECT_EQ(FakeCounter::sleeps, std::vector<std::uint32_t>{1000});
  EXPECT_EQ(FakeCounter::lastReading, start + 500'000);  // stops at the first reading at the target
  EXPECT_EQ(FakeCounter::reads, 501U);

  FakeCounter::sleeps.clear();
  const std::uint64_t start2 = FakeCounter::now;
  // 2250 ms split into 2000 ms of sleep and 250,000 ticks of spinning.
  EXPECT_EQ(WaitMilliseconds(2250), 2);
  EXPECT_EQ(FakeCounter::sleeps, std::vector<std::uint32_t>{2000});
  EXPECT_EQ(FakeCounter::lastReading, start2 + 250'000);

  // Under one second: no sleep at all.
  FakeCounter::sleeps.clear();
  EXPECT_EQ(WaitMicroseconds(999'999), 2);
  EXPECT_TRUE(FakeCounter::sleeps.empty());

  // Beyond SleepSeconds' range only the sub-second rest is waited.
  FakeCounter::sleeps.clear();
  const std::uint64_t start3 = FakeCounter::now;
  EXPECT_EQ(WaitMicroseconds(std::numeric_limits<std::uint64_t>::max()), 2);
  EXPECT_TRUE(FakeCounter::sleeps.empty());
  // 2^64 - 1 microseconds leave a remainder of 551,615 after the whole seconds. Readings move in
  // steps of 1000, so the last one may overshoot, hence the lower bound.
  EXPECT_GE(FakeCounter::lastReading, start3 + 551'615);
  EXPECT_EQ(WaitMilliseconds(std::numeric_limits<std::uint64_t>::max()), 2);
}

TEST_F(TimerTest, WaitEndsWhenTheCounterGoesBackOrFails) {
  std::vector<std::uint64_t> readings;
  std::size_t next = 0;
  // Plays back the list and then reports failure, so the length of the list decides which read
  // fails.
  FakeCounter::onRead = [&](std::uint64_t& t) {
    if (next >= readings.size()) return false;
    t = readings[next++];
    return true;
  };

  // 1200 is 200 ticks in, short of 500; 999 lies before the start, and the wait ends there as a
  // success instead of spinning on.
  readings = {1000, 1200, 999};
  EXPECT_EQ(WaitMicroseconds(500), 2);
  EXPECT_EQ(next, 3U);

  readings = {1000, 1200};  // then the counter fails mid-spin
  next = 0;
  EXPECT_EQ(WaitMicroseconds(500), 0);

  readings = {};
  next = 0;
  FakeCounter::sleeps.clear();
  // The very first read fails, so the status is 0 even though a full second was already slept.
  EXPECT_EQ(WaitMicroseconds(1'500'000), 0);
  EXPECT_EQ(FakeCounter::sleeps, std::vector<std::uint32_t>{1000});  // the coarse sleep happens first
}

// The real monotonic counter: lower bounds only.
TEST(TimerRealClock, WaitAndMeasure) {
  platform::setPerformanceCounterSource(nullptr);
  Timer* timer = CreateTimer();
  ASSERT_NE(dynamic_cast<OSTimer*>(timer), nullptr);
  EXPECT_EQ(PerformanceFrequency(), 1'000'000'000U);

  // Taken before the start, so that the steady clock encloses the whole measured wait and gives an
  // independent lower bound.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(timer->start(), 2);
  EXPECT_EQ(WaitMicroseconds(1500), 2);
  ASSERT_EQ(timer->stop(), 2);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(1500));
  EXPECT_GE(timer->elapsedMicroseconds(), 1500.0);
  // secondsSinceStart reads the counter again, later than the stop, so it cannot be the smaller
  // one.
  EXPECT_GE(timer->secondsSinceStart(), timer->elapsedSeconds());
  EXPECT_EQ(ReleaseTimer(timer), 2);
}

// Process id 0 means the calling thread, so the answer depends on where this is called; -1 marks a
// failed query.
int allowedProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return -1;
  return CPU_COUNT(&set);
}

TEST(TimerPinning, OnlyWhenEnabled) {
  platform::setPerformanceCounterSource(nullptr);
  const int processCpus = allowedProcessorCount();
  ASSERT_GT(processCpus, 0);

  int unpinned = 0, pinned = 0;
  // Pinning acts on the thread that constructs the timer, so each variant gets a thread of its own
  // and the test's main thread keeps its processors.
  std::thread([&] {
    OSTimer timer;
    unpinned = allowedProcessorCount();
  }).join();
  platform::setTimerAffinityPinning(true);
  std::thread([&] {
    OSTimer timer;
    pinned = allowedProcessorCount();
  }).join();
  // The switch is process-wide and has to be off again for timers made later.
  platform::setTimerAffinityPinning(false);
  EXPECT_EQ(unpinned, processCpus);
  EXPECT_EQ(pinned, 1);
}

}  // namespace
