#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/Locks.h"
#include "platform/Sync.h"

namespace {

// Runs `body` and aborts the test program if it has not finished in time, so a
// lost wake-up shows as a failure instead of a hung test run.
template <typename Body>
void runWithDeadline(Body body) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lk(m);
    if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return done; })) {
      ADD_FAILURE() << "deadline passed: a waiter was never woken";
      std::abort();
    }
  });
  body();
  {
    std::lock_guard lk(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
}

TEST(EventMutex, ProducerConsumerMissesNoSignal) {
  constexpr int kItems = 20000;
  EventMutex monitor;
  std::deque<int> queue;
  std::vector<int> received;

  runWithDeadline([&] {
    std::thread consumer([&] {
      EventMutexGuard guard(monitor);
      ASSERT_TRUE(guard.held());
      while (static_cast<int>(received.size()) < kItems) {
        while (queue.empty()) ASSERT_TRUE(guard.waitForSignal());
        received.push_back(queue.front());
        queue.pop_front();
      }
    });
    for (int i = 0; i < kItems; ++i) {
      EventMutexGuard guard(monitor);
      queue.push_back(i);
      EXPECT_TRUE(monitor.signal());
    }
    consumer.join();
  });

  ASSERT_EQ(received.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
}

// Strict alternation: each side waits for the other's turn, so every single
// signal has to arrive; one lost signal stalls both threads.
TEST(EventMutex, PingPongAlternates) {
  constexpr int kRounds = 5000;
  EventMutex monitor;
  int turn = 0;  // even: ping's turn, odd: pong's
  auto player = [&](int parity) {
    EventMutexGuard guard(monitor);
    for (int round = 0; round < kRounds; ++round) {
      while (turn % 2 != parity) ASSERT_TRUE(guard.waitForSignal());
      ++turn;
      monitor.signal();
    }
  };
  runWithDeadline([&] {
    std::thread pong(player, 1);
    player(0);
    pong.join();
  });
  EXPECT_EQ(turn, 2 * kRounds);
}

// A bounded queue where both sides wait (producers while full, consumers while
// empty) on one EventMutex, as a pool of records shared by several threads.
TEST(EventMutex, BoundedQueueWithWaitersOnBothSides) {
  constexpr std::size_t kCapacity = 4;
  constexpr int kPerProducer = 5000;
  constexpr int kProducers = 2;
  constexpr int kConsumers = 2;
  EventMutex monitor;
  std::deque<int> queue;
  int consumed = 0;
  long long sum = 0;

  runWithDeadline([&] {
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&] {
        for (int i = 1; i <= kPerProducer; ++i) {
          EventMutexGuard guard(monitor);
          while (queue.size() >= kCapacity) ASSERT_TRUE(guard.waitForSignal());
          queue.push_back(i);
          monitor.signal();
        }
      });
    }
    for (int c = 0; c < kConsumers; ++c) {
      threads.emplace_back([&] {
        EventMutexGuard guard(monitor);
        for (;;) {
          while (queue.empty() && consumed < kProducers * kPerProducer) ASSERT_TRUE(guard.waitForSignal());
          if (queue.empty()) return;  // everything consumed
          sum += queue.front();
          queue.pop_front();
          ++consumed;
          monitor.signal();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });

  EXPECT_EQ(consumed, kProducers * kPerProducer);
  EXPECT_EQ(sum, static_cast<long long>(kProducers) * kPerProducer * (kPerProducer + 1) / 2);
}

TEST(EventMutex, OwnershipRules) {
  EventMutex monitor;
  // Signals with nobody waiting are harmless.
  EXPECT_TRUE(monitor.signal());
  EXPECT_TRUE(monitor.signal());

  // Not held: unlock fails, and waitForSignal refuses instead of ending with a
  // lock the caller never had.
  EXPECT_FALSE(monitor.unlock());
  EXPECT_FALSE(monitor.waitForSignal());

  ASSERT_TRUE(monitor.lock());
  ASSERT_TRUE(monitor.lock());  // recursive for its owner
  bool otherUnlocked = true;
  std::thread([&] { otherUnlocked = monitor.unlock(); }).join();
  EXPECT_FALSE(otherUnlocked);
  EXPECT_TRUE(monitor.unlock());
  EXPECT_TRUE(monitor.unlock());
  EXPECT_FALSE(monitor.unlock());

  // Free again: another thread can take and release it.
  bool otherLocked = false;
  std::thread([&] { otherLocked = monitor.lock() && monitor.unlock(); }).join();
  EXPECT_TRUE(otherLocked);
}

TEST(EventMutex, WaiterWakesOnSignalAndHoldsTheMutexAgain) {
  EventMutex monitor;
  bool ready = false;
  bool heldAfterWait = false;
  runWithDeadline([&] {
    std::thread waiter([&] {
      ASSERT_TRUE(monitor.lock());
      while (!ready) ASSERT_TRUE(monitor.waitForSignal());
      // Held again: a second thread cannot release it for us.
      bool foreignUnlock = true;
      std::thread([&] { foreignUnlock = monitor.unlock(); }).join();
      heldAfterWait = !foreignUnlock;
      EXPECT_TRUE(monitor.unlock());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(monitor.lock());
    ready = true;
    monitor.signal();
    monitor.unlock();
    waiter.join();
  });
  EXPECT_TRUE(heldAfterWait);
}

TEST(Mutex, LockUnlockAndOwnership) {
  Mutex mutex;
  EXPECT_EQ(mutex.lock(), 0U);
  bool otherUnlocked = true;
  std::thread([&] { otherUnlocked = mutex.unlock(); }).join();
  EXPECT_FALSE(otherUnlocked);
  EXPECT_TRUE(mutex.unlock());
  EXPECT_FALSE(mutex.unlock());
  {
    MutexGuard guard(mutex);
    EXPECT_TRUE(guard.held());
  }
  EXPECT_FALSE(mutex.unlock());  // the guard released it
}

TEST(Mutex, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  Mutex mutex;
  long counter = 0;  // deliberately not atomic
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        MutexGuard guard(mutex);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
}

TEST(MutexHandle, CreateAndClose) {
  MutexHandle handle;
  EXPECT_EQ(handle.get(), nullptr);
  handle.create();
  ASSERT_NE(handle.get(), nullptr);
  handle.get()->lock();
  EXPECT_TRUE(handle.get()->unlock());
  handle.close();
  EXPECT_EQ(handle.get(), nullptr);
  handle.close();  // closing twice is harmless
}

}  // namespace
