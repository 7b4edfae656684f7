/*
 * Drives waits through a clock that moves when the test steps it, and checks a pool of workers
 * with requests whose end the test controls. The stepped-clock tests install their clock for the
 * scope, start a wait on another thread, block until the clock counts that wait, and then step,
 * set or end it. In the pool test a request's completion fulfils a promise, so its future shows
 * whether it has finished or is still held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/IoClock.h"
#include "platform/IoPool.h"

namespace {

using platform::ClockEvent;
using platform::IoPool;
using platform::ScopedIoClock;
using platform::SteppedClock;

TEST(IoClock, AWaitEndsWhenTheSteppedClockPassesItsDeadline) {
  auto clock = std::make_shared<SteppedClock>();
  ScopedIoClock scoped(clock);
  ClockEvent event;
  auto waited = std::async(std::launch::async, [&] { return event.waitForMilliseconds(20'000); });
  // Stepping before the other thread waits would start its 20,000 ms from the later time, and the
  // steps below would no longer reach the deadline.
  clock->awaitWaiters(1);
  clock->advanceMilliseconds(19'999);
  // One millisecond is still missing, so the wait must be pending. The 50 ms are real time, in
  // which a wait that ended too early would show itself.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock->advanceMilliseconds(1);
  EXPECT_FALSE(waited.get());
}

TEST(IoClock, ASetEventEndsTheWaitWithoutTimePassing) {
  auto clock = std::make_shared<SteppedClock>();
  ScopedIoClock scoped(clock);
  ClockEvent event;
  auto waited = std::async(std::launch::async, [&] { return event.waitForMilliseconds(1'000'000); });
  clock->awaitWaiters(1);
  event.set();
  EXPECT_TRUE(waited.get());
  EXPECT_TRUE(event.waitForMilliseconds(0));  // manual reset: stays set
  event.reset();
  EXPECT_FALSE(event.waitForMilliseconds(0));
}

TEST(IoClock, EndedWaitsReturnAtOnce) {
  auto clock = std::make_shared<SteppedClock>();
  ScopedIoClock scoped(clock);
  ClockEvent event;
  auto waited = std::async(std::launch::async, [&] { return event.waitForMilliseconds(1'000'000); });
  clock->awaitWaiters(1);
  clock->endWaits();
  EXPECT_FALSE(waited.get());
  EXPECT_FALSE(platform::ioSleepMilliseconds(5'000));
}

TEST(IoClock, TheMonotonicClockTimesOutByItself) {
  ClockEvent event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.waitForMilliseconds(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

class Job : public platform::IoRequest {
 public:
  explicit Job(std::function<void()> exchange) : exchange_(std::move(exchange)) {}
  void runExchange() override {
    exchange_();
    // Set after exchange_ returns, so the value that runCompletion puts in the promise is true
    // when the exchange came first.
    exchanged = true;
  }
  void runCompletion() override { done.set_value(exchanged.load()); }

  std::promise<bool> done;

 private:
  std::function<void()> exchange_;
  std::atomic<bool> exchanged{false};
};

TEST(IoPool, RunsTheExchangeThenTheCompletionAndAStuckRequestHoldsOnlyItsWorker) {
  IoPool pool;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto stuck = std::make_shared<Job>([released] { released.wait(); });
  auto quick = std::make_shared<Job>([] {});
  auto stuckDone = stuck->done.get_future();
  auto quickDone = quick->done.get_future();
  pool.post(stuck);
  pool.post(quick);
  // Returns while the stuck request still blocks in its exchange, which takes a second worker;
  // that makes the two counted below.
  EXPECT_TRUE(quickDone.get());
  EXPECT_EQ(stuckDone.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(stuckDone.get());
  EXPECT_EQ(pool.workerCount(), 2u);

  // An idle worker takes the next request; no new one is started.
  auto again = std::make_shared<Job>([] {});
  auto againDone = again->done.get_future();
  pool.post(again);
  EXPECT_TRUE(againDone.get());
  EXPECT_LE(pool.workerCount(), 2u);
  pool.shutdown(false);

  // After shutdown a request runs on the caller's thread.
  auto late = std::make_shared<Job>([] {});
  auto lateDone = late->done.get_future();
  pool.post(late);
  // A wait of zero suffices, because the request has to be complete by the time post returns.
  EXPECT_EQ(lateDone.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
