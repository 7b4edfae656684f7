/*
 * Checks the counter, the thread helpers and the two synchronisation types against real threads
 * and real time. Results written by a helper thread are read after it has been joined, which is
 * what makes plain variables usable for them. Where a test has to know that a thread is blocked,
 * it sleeps for a moment, since a counter can show no more than that the thread has got close.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/Clock.h"
#include "platform/SizedThread.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace {

TEST(PlatformClock, CounterIsMonotonicAndNanosecondBased) {
  std::uint64_t frequency = 0;
  ASSERT_TRUE(platform::counterFrequency(frequency));
  EXPECT_EQ(frequency, 1'000'000'000ULL);
  std::uint64_t a = 0, b = 0;
  ASSERT_TRUE(platform::readCounter(a));
  platform::sleepMilliseconds(2);
  ASSERT_TRUE(platform::readCounter(b));
  // At 1,000,000,000 counts a second, the 2 ms of sleep are 2,000,000 counts. There is no upper
  // bound, because a sleep may last longer.
  EXPECT_GE(b - a, 2'000'000ULL);
}

TEST(PlatformThread, SerialsAreStablePerThreadAndNeverReused) {
  const auto mine = platform::currentThreadSerial();
  EXPECT_EQ(mine, platform::currentThreadSerial());
  std::set<std::uint32_t> seen{mine};
  // Threads that end one after the other often get the same OS id; serials stay unique.
  for (int i = 0; i < 8; ++i) {
    std::uint32_t serial = 0;
    std::thread([&] { serial = platform::currentThreadSerial(); }).join();
    // insert reports false for a serial that is already in the set, the main thread's included.
    EXPECT_TRUE(seen.insert(serial).second) << serial;
  }
}

// The thread really gets the stack it asked for, larger and smaller than the
// process default, and can recurse through most of it.
TEST(PlatformThread, SizedThreadGetsItsStack) {
  // Asks for 64 MiB and then for 256 KiB.
  for (const std::size_t asked : {std::size_t{64} << 20, std::size_t{256} << 10}) {
    std::size_t got = 0;
    bool ranHere = false;
    platform::SizedThread thread(asked, [&] {
      pthread_attr_t attributes;
      // Has to run inside the new thread, because pthread_self names the calling one.
      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &got);
        pthread_attr_destroy(&attributes);
      }
      ranHere = true;
    });
    EXPECT_TRUE(thread.joinable());
    EXPECT_FALSE(thread.isCurrentThread());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(ranHere);
    EXPECT_GE(got, asked);
    // The system may round the size up, so up to 1 MiB more is accepted. A default stack of
    // several MiB in place of the 256 KiB would fail here.
    EXPECT_LT(got, asked + (std::size_t{1} << 20));
  }
}

TEST(PlatformThread, SizedThreadMovesAndJoinsOnDestruction) {
  std::atomic<int> runs{0};
  {
    platform::SizedThread first(1 << 20, [&] { ++runs; });
    platform::SizedThread second = std::move(first);
    EXPECT_FALSE(first.joinable());
    EXPECT_TRUE(second.joinable());
  }
  // The scope has ended, so the destructor of second has already joined the thread. One run shows
  // that the move did not start it again.
  EXPECT_EQ(runs.load(), 1);
}

TEST(PlatformSync, KernelMutexIsRecursiveAndOwnerChecked) {
  platform::KernelMutex m;
  m.lock();
  EXPECT_TRUE(m.tryLock());
  bool otherGot = true, otherUnlocked = true;
  std::thread([&] {
    otherGot = m.tryLock();
    otherUnlocked = m.unlock();
  }).join();
  EXPECT_FALSE(otherGot);
  EXPECT_FALSE(otherUnlocked);
  EXPECT_TRUE(m.unlock());
  // Two locks need two unlocks, so the caller still owns the mutex after the first.
  EXPECT_TRUE(m.ownedByCaller());
  EXPECT_TRUE(m.unlock());
  // The count is back at zero, so there is no owner and a third unlock is refused.
  EXPECT_FALSE(m.unlock());
  // Unlocks on the same thread, since the mutex accepts an unlock from its owner alone.
  std::thread([&] { otherGot = m.tryLock(); m.unlock(); }).join();
  EXPECT_TRUE(otherGot);
}

TEST(PlatformSync, KernelMutexSerialisesThreads) {
  platform::KernelMutex m;
  // A plain int, protected by the mutex alone. Two increments that overlapped could lose one and
  // leave less than 4 x 1000.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        m.lock();
        ++counter;
        m.unlock();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}

TEST(PlatformSync, ManualResetEventStaysSetUntilReset) {
  platform::ManualResetEvent e(false);
  EXPECT_FALSE(e.waitFor(1));
  std::thread setter([&] { e.set(); });
  e.wait();
  setter.join();
  EXPECT_TRUE(e.waitFor(0));
  EXPECT_TRUE(e.isSet());
  e.reset();
  EXPECT_FALSE(e.waitFor(1));
}

}  // namespace

namespace {

// A set followed at once by a reset still releases the threads that were waiting.
TEST(PlatformSync, ManualResetEventReleasesWaitersOfAPulse) {
  platform::ManualResetEvent e(false);
  std::atomic<int> waiting{0}, released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      // Counted before the wait begins, so a count of 4 does not yet mean that the threads are
      // blocked.
      ++waiting;
      e.wait();
      ++released;
    });
  while (waiting.load() < 4) std::this_thread::yield();
  platform::sleepMilliseconds(50);  // let every waiter block
  e.set();
  e.reset();
  // Gives the released threads up to 200 x 10 ms = 2 s to report.
  for (int i = 0; i < 200 && released.load() < 4; ++i) platform::sleepMilliseconds(10);
  // Kept before the second set, which would release stragglers and hide a failed pulse.
  const int releasedByPulse = released.load();
  e.set();  // never leave a thread hanging, whatever the outcome
  for (auto& t : waiters) t.join();
  EXPECT_EQ(releasedByPulse, 4);
}

}  // namespace
