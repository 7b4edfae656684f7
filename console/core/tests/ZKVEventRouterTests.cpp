/*
 * Checks how display events get from the threads that post them to the registered listeners.
 * Posting queues an event and may call the wake-up; the listeners run later, on the thread that
 * processes or polls the queue, whereas a direct dispatch delivers at once. The listeners write
 * into one shared log, which makes the order across them visible. The later tests cover the
 * wake-up rule: one call stands for everything queued until the next take, and none may be lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/core/ZKVEventRouter.h"

namespace {

// Records what it receives; a message window takes 2000-2005, the status panel
// 2006-2010.
class Listener : public ZKVEventParent {
 public:
  Listener(std::string name, std::vector<std::string>& log, int first, int last)
      : name_(std::move(name)), log_(log), first_(first), last_(last) {}
  // The log entry is made before the hook runs, so a listener that removes itself in the hook is
  // still recorded. The result is 0 for ids in its own range and 1 for others; delivery to the
  // next listener does not depend on it.
  int OnZKVEvent(int eventId, const ConsoleEvent& event) override {
    log_.push_back(name_ + ":" + std::to_string(eventId) + ":" + event.text);
    if (onEvent) onEvent(eventId);
    return eventId >= first_ && eventId <= last_ ? 0 : 1;
  }
  std::function<void(int)> onEvent;

 private:
  std::string name_;
  // A reference shared by the listeners of a test, so the log has to be declared before them and
  // outlive them.
  std::vector<std::string>& log_;
  int first_;
  int last_;
};

ConsoleEvent displayEvent(int id, std::string text = {}) {
  ConsoleEvent event;
  event.id = id;
  event.sessionId = 1;
  event.text = std::move(text);
  return event;
}

TEST(ZKVEventRouter, EveryListenerSeesEveryDisplayEventInRegistrationOrder) {
  std::vector<std::string> log;
  Listener window1("w1", log, 2000, 2005), window2("w2", log, 2000, 2005), panel("panel", log, 2006, 2010);
  ZKVEventRouter router;
  // The result is the number of listeners after the call.
  EXPECT_EQ(router.addListener(&window1), 1U);
  EXPECT_EQ(router.addListener(&window2), 2U);
  EXPECT_EQ(router.addListener(&panel), 3U);

  // Each event goes to all three listeners before the next one is taken, so the log is grouped by
  // event and not by listener.
  router.post(displayEvent(EVT_SESSION_MESSAGE, "a"));
  router.post(displayEvent(EVT_TEST_PROGRESS, "b"));  // ignored by the windows, still delivered
  EXPECT_TRUE(log.empty());                           // nothing is delivered on the posting thread
  EXPECT_EQ(router.processPendingEvents(), 2U);
  EXPECT_EQ(log, (std::vector<std::string>{"w1:2001:a", "w2:2001:a", "panel:2001:a", "w1:2007:b", "w2:2007:b",
                                           "panel:2007:b"}));
}

TEST(ZKVEventRouter, EachIdHasItsBroadcastAndOtherIdsAreNotDelivered) {
  std::vector<std::string> log;
  Listener listener("l", log, 2000, 2010);
  ZKVEventRouter router;
  router.addListener(&listener);
  // Both ends of the range are included, which gives the eleven entries counted below. Ids just
  // outside it and a request id are refused without reaching the listener.
  for (int id = kFirstRouterEventId; id <= kLastRouterEventId; ++id) EXPECT_TRUE(router.dispatch(displayEvent(id)));
  EXPECT_FALSE(router.dispatch(displayEvent(1999)));
  EXPECT_FALSE(router.dispatch(displayEvent(2011)));
  EXPECT_FALSE(router.dispatch(displayEvent(ID_REQ_PAUSE)));
  ASSERT_EQ(log.size(), 11U);
  EXPECT_EQ(log.front(), "l:2000:");
  EXPECT_EQ(log.back(), "l:2010:");
}

TEST(ZKVEventRouter, ListenersChangedDuringABroadcast) {
  std::vector<std::string> log;
  Listener a("a", log, 2000, 2010), b("b", log, 2000, 2010), c("c", log, 2000, 2010), late("late", log, 2000, 2010);
  ZKVEventRouter router;
  router.addListener(&a);
  router.addListener(&b);
  router.addListener(&c);

  // a takes b out and adds a new listener, c takes itself out: b misses the event,
  // the new listener and c still see it.
  bool first = true;
  // Runs inside the dispatch, while the router is going through its listeners. The flag limits the
  // change to the first event; otherwise the second event would register the late listener again.
  a.onEvent = [&](int) {
    if (!first) return;
    first = false;
    router.removeListener(&b);
    router.addListener(&late);
  };
  c.onEvent = [&](int) { EXPECT_TRUE(router.removeListener(&c)); };
  router.dispatch(displayEvent(EVT_STATUS_TEXT, "1"));
  EXPECT_EQ(log, (std::vector<std::string>{"a:2009:1", "c:2009:1", "late:2009:1"}));
  // The original three, less b and c, plus the late one.
  EXPECT_EQ(router.listenerCount(), 2U);

  log.clear();
  router.dispatch(displayEvent(EVT_STATUS_TEXT, "2"));
  EXPECT_EQ(log, (std::vector<std::string>{"a:2009:2", "late:2009:2"}));
  // Removing a listener that has already gone, or null, is reported as false and changes nothing.
  EXPECT_FALSE(router.removeListener(&b));
  EXPECT_FALSE(router.removeListener(nullptr));
}

TEST(ZKVEventRouter, QueuedEventsAreDiscardedUndelivered) {
  std::vector<std::string> log;
  Listener listener("l", log, 2000, 2010);
  // Held by the test as well, so that its state can still be read after the router has dropped the
  // event.
  auto record = std::make_shared<SessionMessageRecord>();
  {
    // The inner block ends the router's life before the checks below, with one event still queued.
    ZKVEventRouter router;
    router.addListener(&listener);
    router.post(displayEvent(EVT_GLOBAL_MESSAGE, "x"));
    ConsoleEvent waiting = displayEvent(EVT_SESSION_MESSAGE);
    waiting.record = record;
    router.post(waiting);
    EXPECT_EQ(router.discardPendingEvents(), 2U);
    EXPECT_EQ(router.processPendingEvents(), 0U);
    router.post(displayEvent(EVT_GLOBAL_MESSAGE, "y"));
  }  // the destructor discards "y"
  EXPECT_TRUE(log.empty());
  // The worker behind a dropped record is not left waiting for an answer.
  EXPECT_EQ(record->waitFor(std::chrono::milliseconds(0)), RequestRecord::WaitResult::Declined);
  // Just the test's own reference is left: the queue released its copy, and the local event went
  // with the block.
  EXPECT_EQ(record.use_count(), 1);
}

TEST(ZKVEventRouter, PostsFromManyThreadsKeepEachThreadsOrder) {
  std::vector<std::string> log;
  Listener listener("l", log, 2000, 2010);
  ZKVEventRouter router;
  router.addListener(&listener);
  // Atomic because the wake-up is called on whichever thread posts.
  std::atomic<int> wakeUps{0};
  router.setWakeUp([&] { ++wakeUps; });
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The text encodes thread and position: the third post of thread 2 is 20002. Division by
      // 10000 gives the thread back and the remainder the position, which works as long as a
      // thread posts fewer than 10000 events.
      for (int i = 0; i < kEach; ++i) router.post(displayEvent(EVT_GLOBAL_MESSAGE, std::to_string(t * 10000 + i)));
    });
  for (std::thread& thread : threads) thread.join();
  // Nothing was taken meanwhile: the first post's wake-up stands for all of them.
  EXPECT_EQ(wakeUps.load(), 1);
  EXPECT_EQ(router.processPendingEvents(), static_cast<std::size_t>(kThreads * kEach));
  // Starts at -1 so that position 0 passes as the first event of each thread. Threads may
  // interleave freely; just the order within one thread is checked.
  std::vector<int> last(kThreads, -1);
  for (const std::string& entry : log) {
    const int value = std::stoi(entry.substr(entry.rfind(':') + 1));
    EXPECT_LT(last[value / 10000], value % 10000);
    last[value / 10000] = value % 10000;
  }
  // After a take the next post wakes again.
  router.post(displayEvent(EVT_GLOBAL_MESSAGE, "after"));
  EXPECT_EQ(wakeUps.load(), 2);
}

// The GUI side takes whatever is queued on each wake-up while the workers go on
// posting: no event is left behind without a wake-up to bring it.
TEST(ZKVEventRouter, EveryPostIsFollowedByAWakeUpThatTakesIt) {
  std::vector<std::string> log;
  Listener listener("l", log, 2000, 2010);
  ZKVEventRouter router;
  router.addListener(&listener);
  std::mutex mutex;
  std::condition_variable woken;
  // Counts wake-ups not yet served. A plain flag could merge two of them, and a notification alone
  // would be lost if it came while the GUI thread was not waiting.
  int owed = 0;
  router.setWakeUp([&] {
    const std::lock_guard lock(mutex);
    ++owed;
    woken.notify_one();
  });
  constexpr int kThreads = 3, kEach = 2000;
  std::atomic<bool> posting{true};
  std::size_t delivered = 0;
  std::thread gui([&] {
    for (;;) {
      std::unique_lock lock(mutex);
      // The time limit turns a lost wake-up into a wrong count at the end instead of a test that
      // hangs.
      if (!woken.wait_for(lock, std::chrono::seconds(5), [&] { return owed > 0 || !posting; })) return;
      if (owed == 0) return;  // the posters are done and nothing is owed
      --owed;
      // Released before the events are taken, because the wake-up locks the same mutex and the
      // posting threads would be held up during delivery.
      lock.unlock();
      delivered += router.processPendingEvents();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) router.post(displayEvent(EVT_GLOBAL_MESSAGE, std::to_string(t * 10000 + i)));
    });
  for (std::thread& thread : threads) thread.join();
  {
    // The flag is atomic, yet it is changed under the mutex: otherwise the change and its
    // notification could fall between the GUI thread's check and its sleep, and the thread would
    // wait out its time limit.
    const std::lock_guard lock(mutex);
    posting = false;
    woken.notify_one();
  }
  // The count and the log are written by the GUI thread without a lock, so they may be read only
  // after this join.
  gui.join();
  EXPECT_EQ(delivered, static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(log.size(), static_cast<std::size_t>(kThreads * kEach));
}

// While the GUI thread polls, posts do not wake it; a poll that finds nothing hands
// the wake-ups back.
TEST(ZKVEventRouter, PollingTakesOverTheWakeUpsWhileEventsCome) {
  std::vector<std::string> log;
  Listener listener("l", log, 2000, 2010);
  ZKVEventRouter router;
  router.addListener(&listener);
  int wakeUps = 0;
  router.setWakeUp([&] { ++wakeUps; });
  router.post(displayEvent(EVT_SESSION_MESSAGE, "a"));
  EXPECT_EQ(wakeUps, 1);
  // Takes "a" and, having found something, leaves the router in polling mode, so the next two
  // posts do not wake.
  EXPECT_TRUE(router.pollPendingEvents());
  router.post(displayEvent(EVT_SESSION_MESSAGE, "b"));
  router.post(displayEvent(EVT_SESSION_MESSAGE, "c"));
  EXPECT_EQ(wakeUps, 1);
  EXPECT_TRUE(router.pollPendingEvents());
  // This empty poll ends the polling mode. Without it "d" would be queued with no wake-up, and a
  // GUI thread that had stopped polling would not learn of it.
  EXPECT_FALSE(router.pollPendingEvents());
  router.post(displayEvent(EVT_SESSION_MESSAGE, "d"));
  EXPECT_EQ(wakeUps, 2);
  router.processPendingEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"l:2001:a", "l:2001:b", "l:2001:c", "l:2001:d"}));
}

}  // namespace
