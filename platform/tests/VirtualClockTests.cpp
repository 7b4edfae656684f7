// The virtual clock: it moves only while every participant waits, to the earliest
// deadline, and the engine's counter and sleeps run on it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ClockSchedule.h"
#include "platform/IoClock.h"
#include "platform/VirtualClock.h"

namespace {

using platform::ClockEvent;
using platform::ClockParticipant;
using platform::ioNow;
using platform::millisecondsToTicks;

constexpr std::uint64_t kSecond = 1'000'000'000;

class VirtualClockTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedIoClock scoped{clock};
};

TEST_F(VirtualClockTest, ASleepReturnsAtOnceWithTheClockAtItsDeadline) {
  EXPECT_EQ(ioNow(), 0u);
  EXPECT_TRUE(platform::ioSleepMilliseconds(3'600'000));
  EXPECT_EQ(ioNow(), 3600 * kSecond);
  // The engine's counter reads the same clock and sleeps on it, to the microsecond.
  const platform::PerformanceCounterSource& counter = platform::ioClockCounterSource();
  std::uint64_t ticks = 0;
  ASSERT_TRUE(counter.readCounter(ticks));
  EXPECT_EQ(ticks, 3600 * kSecond);
  counter.sleepMilliseconds(1500);
  counter.sleepMicroseconds(250);
  EXPECT_EQ(ioNow(), 3600 * kSecond + 1'500'250'000);
}

// Two sessions sleep at once: each wakes with the clock at its own deadline, in
// the order of the deadlines, whatever order their threads run in. Here one
// sleeps 10 s, the other 5 s and then 10 s more; both start while a third
// participant holds the clock, so they sleep at the same time 0.
TEST_F(VirtualClockTest, SleepersAtOnceWakeInTheOrderOfTheirDeadlines) {
  for (int round = 0; round < 20; ++round) {
    const std::uint64_t start = ioNow();
    std::mutex mutex;
    std::vector<std::pair<std::string, std::uint64_t>> woke;
    auto note = [&](const char* who) {
      std::lock_guard lock(mutex);
      woke.emplace_back(who, ioNow() - start);
    };
    std::promise<void> go;
    std::shared_future<void> started(go.get_future());
    std::thread a, b;
    {
      const ClockParticipant holding;  // the clock stands until both sleep
      a = std::thread([&] {
        const ClockParticipant session;
        started.wait();
        platform::ioSleepMilliseconds(10'000);
        note("a");
      });
      b = std::thread([&] {
        const ClockParticipant session;
        started.wait();
        platform::ioSleepMilliseconds(5'000);
        note("b");
        platform::ioSleepMilliseconds(10'000);
        note("b");
      });
      go.set_value();
      clock->awaitWaiters(2);
      EXPECT_EQ(ioNow(), start);
    }
    a.join();
    b.join();
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"b", 5 * kSecond}, {"a", 10 * kSecond}, {"b", 15 * kSecond}};
    EXPECT_EQ(woke, expected) << "round " << round;
  }
}

// Work in progress holds the clock: a request queued for a worker, or a busy
// participant; an event a busy thread sets wakes its waiter at the time it was set.
TEST_F(VirtualClockTest, WorkInProgressHoldsTheClockAndASetWakesAtItsTime) {
  auto hold = std::make_unique<platform::ClockHold>(clock);
  auto sleeper = std::async(std::launch::async, [] {
    platform::ioSleepMilliseconds(60'000);
    return ioNow();
  });
  clock->awaitWaiters(1);
  EXPECT_EQ(sleeper.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(ioNow(), 0u);
  hold.reset();
  EXPECT_EQ(sleeper.get(), 60 * kSecond);

  ClockEvent done;
  std::uint64_t seen = 0;
  std::optional<ClockParticipant> worker;
  worker.emplace();  // the clock stands until this thread sleeps too
  std::thread waiter([&] {
    const ClockParticipant session;
    EXPECT_TRUE(done.waitForMilliseconds(100'000));
    seen = ioNow();
  });
  {
    clock->awaitWaiters(1);
    done.set();
    // The setter sleeps on: the clock waits for the woken waiter first.
    platform::ioSleepMilliseconds(1'000);
    worker.reset();
  }
  waiter.join();
  EXPECT_EQ(seen, 60 * kSecond);
  EXPECT_EQ(ioNow(), 61 * kSecond);
}

// A simulated event runs at its time: the clock stops there on its way to a later
// deadline. One taken back never runs.
TEST_F(VirtualClockTest, AScheduledEventRunsAtItsTime) {
  std::mutex mutex;
  std::vector<std::uint64_t> ran;
  std::optional<ClockParticipant> session;
  session.emplace();  // the clock stands until this thread sleeps
  const std::uint64_t start = ioNow();
  platform::scheduleIn(30'000, [&] {
    std::lock_guard lock(mutex);
    ran.push_back(ioNow() - start);
  });
  const std::uint64_t cancelled = platform::scheduleIn(40'000, [&] {
    std::lock_guard lock(mutex);
    ran.push_back(0);
  });
  EXPECT_TRUE(platform::cancelScheduled(cancelled));
  platform::ioSleepMilliseconds(60'000);
  EXPECT_EQ(ioNow() - start, 60 * kSecond);
  session.reset();
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::uint64_t>{30 * kSecond}));
}

}  // namespace

namespace platform {
struct ClockEventTestAccess {
  // The notice a set gives the clock and its waiters, without the flag: how a
  // set's notice that came late, after the event was reset and waited on again,
  // looks to the clock and the waiter.
  static void lateNotice(ClockEvent& event) {
    std::shared_ptr<IoClock> clock;
    {
      std::lock_guard lock(event.mutex_);
      clock = event.waitingOn_;
    }
    event.announceSet(clock);
  }
};
}  // namespace platform

namespace {

// A setter's notice reaches the clock after its waiter took the set back (reset
// the event) and waits again, or a third thread reset the event before the woken
// waiter looked: the waiter sleeps on, and the clock moves on to its deadline
// once every participant waits. The clock never stands still for a waiter that
// sleeps.
TEST_F(VirtualClockTest, AWaitWokenForASetTakenBackLetsTheClockMoveOn) {
  for (const bool takenBackByAThirdThread : {false, true}) {
    SCOPED_TRACE(takenBackByAThirdThread ? "reset by a third thread" : "late notice");
    const std::uint64_t start = ioNow();
    ClockEvent event;
    std::optional<ClockParticipant> setter;
    setter.emplace();  // the clock stands until this thread waits
    std::promise<std::pair<bool, std::uint64_t>> returned;
    std::promise<void> taking;
    std::thread waiter([&] {
      const ClockParticipant session;
      taking.set_value();
      const bool result = event.waitUntil(start + 10 * kSecond);
      returned.set_value({result, ioNow() - start});
    });
    taking.get_future().wait();  // the clock stands until the waiter waits too
    clock->awaitWaiter(event);
    if (takenBackByAThirdThread) {
      // Set and reset before the waiter looks: it may find the set still there and
      // return, or find it taken back and sleep on.
      event.set();
      event.reset();
    } else {
      platform::ClockEventTestAccess::lateNotice(event);
    }
    // Bounded in real time only so that a clock held still fails here.
    ClockEvent never;
    EXPECT_FALSE(never.pollUntil(start + 20 * kSecond, std::chrono::seconds(10)));
    const bool moved = ioNow() - start == 20 * kSecond;
    EXPECT_TRUE(moved) << "the clock stood at " << ioNow() - start;
    if (!moved) clock->endWaits();  // lets the waiter go
    setter.reset();
    waiter.join();
    if (!moved) return;
    const auto [result, at] = returned.get_future().get();
    if (!takenBackByAThirdThread || !result) {
      EXPECT_FALSE(result);
      EXPECT_EQ(at, 10 * kSecond);
    }
  }
}

TEST(VirtualClockReal, AScheduledEventRunsOnTheRealClockToo) {
  std::promise<std::uint64_t> ran;
  const std::uint64_t at = platform::ioDeadlineAfter(millisecondsToTicks(5));
  platform::scheduleAt(at, [&] { ran.set_value(ioNow()); });
  EXPECT_GE(ran.get_future().get(), at);
}

}  // namespace
