// The session manager's bookkeeping with workers that have no script engine: each
// step of such a worker reads one line from the session's input engine and records
// it, so the tests see exactly what the worker was handed.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/core/AcquireSessionMutex.h"
#include "console/core/FrameInputEngine.h"
#include "console/core/FrameMessageManager.h"
#include "console/core/tests/SessionTestHost.h"
#include "engine/Threadleton.h"

namespace {

using namespace std::chrono_literals;
using session_test::TestHost;

// Copied into a worker when it is made. Changing the manager's options later affects later workers
// only, which lets a test give two sessions different delays.
struct WorkerOptions {
  std::chrono::milliseconds buildDelay{0};
  std::chrono::milliseconds teardownDelay{0};
  bool failBuild = false;
};

// The lines each session's worker read, in order.
class LineLog {
 public:
  // Called on the worker threads while the test reads from its own, hence the lock on both sides.
  // The reader gets a copy and can compare it without holding the mutex; an id that never logged
  // gives an empty list.
  void add(int id, std::string line) {
    std::lock_guard lock(mutex_);
    lines_[id].push_back(std::move(line));
  }
  std::vector<std::string> of(int id) {
    std::lock_guard lock(mutex_);
    return lines_[id];
  }

 private:
  std::mutex mutex_;
  std::map<int, std::vector<std::string>> lines_;
};

// Replaces the three engine hooks of the session thread: building attaches the two managers to the
// context, a step consumes one input line, and dismantling detaches them again. The delays and the
// failure come from the options, so a test can stretch or break a phase.
class LineWorker : public MySessionThread {
 public:
  LineWorker(ConsoleEventSink* mainWindow, ConsoleEventSink* router, int id, std::shared_ptr<SessionMutexes> mutexes,
             WorkerOptions options, LineLog& log)
      : MySessionThread(mainWindow, router, id, std::move(mutexes)), options_(options), log_(log), id_(id) {}

 protected:
  void buildEngine(Threadleton& context, FrameMessageManager& messages, FrameInputEngine& input) override {
    // Sleeps before anything is attached, so the delay counts as construction time. A failing
    // build throws before the context is touched and leaves nothing to undo.
    std::this_thread::sleep_for(options_.buildDelay);
    if (options_.failBuild) throw std::runtime_error("no engine");
    context.setMessageManager(&messages);
    context.setInputEngine(&input);
  }
  // "end;" ends the session from inside, as a quit does.
  bool runStep(Threadleton&) override {
    std::string line;
    inputEngine()->getLine(line);
    log_.add(id_, line);
    // The line is logged before this decision, so the last one shows up in the log too. The
    // semicolon in "end;" is the one the manager appends to a queued "end", whereas "terminate"
    // arrives bare.
    return line == "terminate" || line == "end;";
  }
  void dismantleEngine(Threadleton& context) override {
    std::this_thread::sleep_for(options_.teardownDelay);
    context.setInputEngine(nullptr);
    context.setMessageManager(nullptr);
  }

 private:
  WorkerOptions options_;
  LineLog& log_;
  int id_;
};

// Only the making of workers is replaced; queue, holds and removal are the base class's own code,
// which is what these tests examine.
class LineSessionManager : public SessionManager {
 public:
  LineSessionManager(TestHost& host, const ConsoleConfig* config, LineLog& log)
      : SessionManager(&host, &host.mainWindow, &host.router, config), log_(log) {}
  WorkerOptions options;

 protected:
  std::shared_ptr<MySessionThread> makeWorker(int id, std::shared_ptr<SessionMutexes> mutexes) override {
    return std::make_shared<LineWorker>(mainWindow(), router(), id, std::move(mutexes), options, log_);
  }

 private:
  LineLog& log_;
};

class BookkeepingTest : public testing::Test {
 protected:
  // The manager needs the host's event sinks, so the host is given a factory and calls it with
  // itself. The host owns the result, and manager_ merely keeps its address for the tests. The
  // lambda uses log_ and manager_ while host_ is still being constructed.
  explicit BookkeepingTest(const ConsoleConfig* config = nullptr)
      : host_(config, [this, config](TestHost& host) {
          auto manager = std::make_unique<LineSessionManager>(host, config, log_);
          manager_ = manager.get();
          return manager;
        }) {}

  // A session with a worker, started without the start-up commands, idle.
  int startIdle() {
    const int id = manager_->createSession();
    // Started through the manager and not through the host, whose startSession also queues the
    // start-up commands. EXPECT is used because gtest's ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_EQ(manager_->startSession(id), 0);
    EXPECT_TRUE(host_.waitIdle(id));
    return id;
  }
  // From a thread that is not the GUI thread, as the worker would see it.
  static SessionMutex::TryLock tryFromOtherThread(SessionMutex& mutex) {
    return std::async(std::launch::async, [&] {
             const SessionMutex::TryLock result = mutex.tryLock();
             if (result == SessionMutex::TryLock::Acquired) mutex.unlock();
             return result;
           })
        .get();
  }

  // log_ and manager_ have to be declared before host_: the factory sets manager_ during the
  // construction of host_, and an initialiser that ran later would reset it to null. The log also
  // outlives the host and with it the workers that write to it.
  LineLog log_;
  LineSessionManager* manager_ = nullptr;
  TestHost host_;
};

TEST(SessionMutex, TryLockTellsTheOwnerApartAndOnlyTheOwnerUnlocks) {
  SessionMutex mutex;
  EXPECT_EQ(mutex.tryLock(), SessionMutex::TryLock::Acquired);
  EXPECT_EQ(mutex.tryLock(), SessionMutex::TryLock::AlreadyHeld);
  EXPECT_TRUE(mutex.waitUntilFreeFor(0ms));  // the caller's own lock never blocks it
  std::async(std::launch::async, [&] {
    EXPECT_EQ(mutex.tryLock(), SessionMutex::TryLock::Busy);
    EXPECT_FALSE(mutex.unlock());
    EXPECT_FALSE(mutex.waitUntilFreeFor(10ms));
  }).get();
  auto waiter = std::async(std::launch::async, [&] { mutex.waitUntilFree(); });
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  // One unlock is enough after two tryLock calls, because AlreadyHeld adds no second level. The
  // next unlock therefore finds nothing to release and returns false.
  EXPECT_TRUE(mutex.unlock());
  waiter.get();
  EXPECT_FALSE(mutex.unlock());
}

// ---------------------------------------------------------------------------------
// What the worker is handed

TEST_F(BookkeepingTest, EachCommandIsFollowedByExecuteAndDefinesGetNoSemicolon) {
  const int id = startIdle();
  // One semicolon is appended whatever the command ends with, so "run a.qx" becomes "run a.qx;"
  // and "x = 1;" becomes "x = 1;;". The define is recognised despite the blank and tab in front
  // and stays as it is.
  for (const char* command : {"run a.qx", " \t#define X 1", "x = 1;"}) ASSERT_TRUE(host_.runCommand(id, command));
  manager_->stopAll();
  // "Init time" stands for the construction and is never delivered; nothing
  // follows "terminate".
  EXPECT_EQ(log_.of(id), (std::vector<std::string>{"run a.qx;", "execute", " \t#define X 1", "execute", "x = 1;;",
                                                   "execute", "terminate"}));
}

class StartupBookkeepingTest : public BookkeepingTest {
 protected:
  StartupBookkeepingTest() : BookkeepingTest(&config_) {}
  // Static because the base constructor receives its address before an ordinary member of this
  // class would exist. The test fills it in after the fixture is built but before it starts a
  // session.
  static inline ConsoleConfig config_;
};

TEST_F(StartupBookkeepingTest, StartupCommandsFollowTheConstructionOneAfterAnother) {
  config_.scriptMode = 2;
  config_.scriptArguments = {"t.qx", "5"};
  const int zero = manager_->createSession();
  ASSERT_EQ(host_.startSession(zero), 0);
  ASSERT_TRUE(host_.waitIdle(zero));
  const int one = manager_->createSession();
  ASSERT_EQ(host_.startSession(one), 0);
  ASSERT_TRUE(host_.waitIdle(one));
  // Both script arguments arrive quoted, and the quit follows the script. LineWorker just logs the
  // quit and does not end on it, so the session comes to rest and can be waited for.
  EXPECT_EQ(log_.of(zero), (std::vector<std::string>{"use spti;;", "execute", "run \"startup.qx\";;", "execute",
                                                     "run  \"t.qx\" \"5\";", "execute", "quit(exitcode);;",
                                                     "execute"}));
  EXPECT_EQ(log_.of(one), (std::vector<std::string>{"use spti;;", "execute", "run \"startup.qx\";;", "execute"}));
  // Session 0 went busy once, at its first start-up command, and ready at the end.
  EXPECT_EQ(host_.ready, (std::vector<int>{zero, one}));
}

// ---------------------------------------------------------------------------------
// Start

TEST_F(BookkeepingTest, StartSessionReturnsOnceTheEngineIsComplete) {
  manager_->options.buildDelay = 300ms;
  const int slow = manager_->createSession();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(manager_->startSession(slow), 0);
  // The lower bound proves that startSession blocked for the whole build delay. Had it returned
  // early, the measured time would be below 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(manager_->hasRunningThread(slow));

  // And without waiting longer than the construction takes.
  manager_->options.buildDelay = 0ms;
  const int fast = manager_->createSession();
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(manager_->startSession(fast), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_TRUE(manager_->hasRunningThread(fast));
  EXPECT_EQ(manager_->startSession(fast), 2);  // one worker per session
  EXPECT_EQ(manager_->startSession(77), 1);
}

TEST_F(BookkeepingTest, FailedConstructionIsReportedAndLeavesTheEntryWithoutAWorker) {
  manager_->options.failBuild = true;
  const int id = manager_->createSession();
  EXPECT_EQ(manager_->startSession(id), 2);
  EXPECT_EQ(host_.globalMessages, std::vector<std::string>{"Can't start session!"});
  ASSERT_NE(manager_->findEntry(id), nullptr);
  EXPECT_FALSE(manager_->hasRunningThread(id));
  EXPECT_EQ(manager_->currentCommand(id), "");
  EXPECT_EQ(manager_->executeCommand(id, "x", 0, false), 3);  // queued, never handed over
  // The new command accounts for one of the two entries; the other was already in the queue.
  // Without a worker nothing takes them out.
  EXPECT_EQ(manager_->findEntry(id)->queue.size(), 2U);
  std::vector<int> ids;
  manager_->listSessions(ids);
  EXPECT_TRUE(ids.empty());
}

// ---------------------------------------------------------------------------------
// Stop and remove

TEST_F(BookkeepingTest, TheLastSessionCanBeNeitherRemovedNorStoppedWithoutForce) {
  const int zero = startIdle();
  EXPECT_FALSE(manager_->removeSession(zero));
  // The second argument is the force flag. Without it the last session keeps its worker, and the
  // same entry could be stopped only by force.
  EXPECT_FALSE(manager_->stopEntry(manager_->findEntry(zero), false));
  EXPECT_TRUE(manager_->hasRunningThread(zero));

  const int one = startIdle();
  EXPECT_FALSE(manager_->removeSession(99));
  EXPECT_TRUE(manager_->removeSession(one));
  EXPECT_EQ(manager_->sessionCount(), 1);
  EXPECT_EQ(log_.of(one), std::vector<std::string>{"terminate"});
  EXPECT_FALSE(manager_->removeSession(zero));

  // Ids are never handed out again.
  EXPECT_EQ(manager_->createSession(), 2);
  // The number is 4 after the ids 0, 1 and 2 were given out, although only two entries are left:
  // it follows the ids and not the count of sessions.
  EXPECT_EQ(manager_->nextSessionNumber(), 4);
}

// The entry may go while its worker still dismantles its engine: the worker keeps
// its mutexes and is joined once it is done.
TEST_F(BookkeepingTest, RemovedSessionsWorkerFinishesOnItsOwnAndIsJoined) {
  startIdle();
  // Set after the first session was started, so only the second one dismantles slowly. The first
  // is needed because the last session cannot be removed.
  manager_->options.teardownDelay = 300ms;
  const int one = startIdle();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(manager_->removeSession(one));
  // Below the 300 ms of the teardown, so removal did not wait for the worker. It is counted as
  // retired instead, until reapWorkers finds it finished.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(manager_->retiredWorkerCount(), 1U);
  ASSERT_TRUE(host_.pumpUntil([&] {
    manager_->reapWorkers();
    return manager_->retiredWorkerCount() == 0;
  }));
}

// ---------------------------------------------------------------------------------
// Holding a session

TEST_F(BookkeepingTest, NestedHoldsReleaseOnlyWithTheOutermost) {
  const int id = startIdle();
  SessionMutex& sessionMutex = manager_->findEntry(id)->mutexes->session;
  {
    const AcquireSessionMutex outer(manager_, id);
    ASSERT_TRUE(outer.ok());
    {
      const AcquireSessionMutex inner(manager_, id);
      ASSERT_TRUE(inner.ok());
      EXPECT_EQ(manager_->findEntry(id)->holdCount, 2);
    }
    // The inner guard is gone and the count is back to one, so another thread must still be
    // refused.
    EXPECT_EQ(tryFromOtherThread(sessionMutex), SessionMutex::TryLock::Busy);
  }
  EXPECT_EQ(tryFromOtherThread(sessionMutex), SessionMutex::TryLock::Acquired);
  // The temporary guards end with their statements. For an unknown id or a null manager they hold
  // nothing, so their destruction must be harmless as well.
  EXPECT_FALSE(AcquireSessionMutex(manager_, 42).ok());
  EXPECT_FALSE(AcquireSessionMutex(nullptr, id).ok());
  EXPECT_FALSE(manager_->releaseSession(42));
}

TEST_F(BookkeepingTest, HoldOnAnEndedWorkerFailsAndLeavesNothingHeld) {
  const int id = startIdle();
  SessionMutexes& mutexes = *manager_->findEntry(id)->mutexes;
  // The session ends from inside, as after a quit.
  manager_->executeCommand(id, "end", 0, false);
  // The worker keeps the run mutex while it is running, so the probe succeeding from another
  // thread is the sign that it has ended. Until then the predicate is retried between pumped
  // events.
  ASSERT_TRUE(host_.pumpUntil([&] { return tryFromOtherThread(mutexes.run) == SessionMutex::TryLock::Acquired; }));

  EXPECT_FALSE(AcquireSessionMutex(manager_, id).ok());
  EXPECT_EQ(tryFromOtherThread(mutexes.session), SessionMutex::TryLock::Acquired);
  EXPECT_EQ(tryFromOtherThread(mutexes.run), SessionMutex::TryLock::Acquired);
  // The entry itself stays, but its worker is dropped, so the calls that need one answer with
  // their failure values: a null pointer, 3 or -1.
  EXPECT_EQ(manager_->runningThread(id), nullptr);
  EXPECT_EQ(manager_->findEntry(id)->thread, nullptr);
  EXPECT_EQ(manager_->addInfoItem(id, SessionInfoItem{}, 0), 3);
  EXPECT_EQ(manager_->contextValue(id), -1);
  EXPECT_EQ(manager_->messageBuffer(id), nullptr);
}

// Stopping a session inside a hold ends the hold with it; the guard's release
// afterwards changes nothing.
TEST_F(BookkeepingTest, StopInsideAHoldEndsTheHold) {
  const int id = startIdle();
  SessionMutex& sessionMutex = manager_->findEntry(id)->mutexes->session;
  {
    const AcquireSessionMutex hold(manager_, id);
    ASSERT_TRUE(hold.ok());
    manager_->stopAll();
    // Checked while the guard is still alive: stopAll already brought the count to 0, and the
    // guard's destructor then has to leave it there.
    EXPECT_EQ(manager_->findEntry(id)->holdCount, 0);
  }
  // The worker takes the session mutex for a moment as it leaves its loop; once it
  // has finished nobody holds it.
  for (int tries = 0; tries < 5000 && manager_->retiredWorkerCount() > 0; ++tries) {
    manager_->reapWorkers();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(tryFromOtherThread(sessionMutex), SessionMutex::TryLock::Acquired);
  EXPECT_EQ(log_.of(id), std::vector<std::string>{"terminate"});
}

// ---------------------------------------------------------------------------------
// The queue

TEST_F(BookkeepingTest, QueueOperationsAnswerTheirCodes) {
  const int id = startIdle();
  EXPECT_EQ(manager_->queueCommand(id, "a", 123456, true), 3);
  EXPECT_EQ(manager_->queueCommand(77, "a", 0, false), 4);
  EXPECT_EQ(manager_->frontCommandArg(id), 123456);
  EXPECT_EQ(manager_->frontCommandArg(77), 0);
  // Queued but not handed over: nothing has finished that could be dropped.
  EXPECT_EQ(manager_->dropFrontCommand(id), 10);
  EXPECT_EQ(manager_->dropFrontCommand(77), 1);
  manager_->clearWaiting(id);
  EXPECT_EQ(manager_->sendNextCommand(id), 6);
  EXPECT_EQ(manager_->sendNextCommand(id), 6);  // already with the worker: not delivered twice
  EXPECT_EQ(manager_->sendNextCommand(77), 1);
  ASSERT_TRUE(host_.waitIdle(id));
  EXPECT_EQ(log_.of(id), (std::vector<std::string>{"a;", "execute"}));
  // The same 10 as before the delivery, now because the queue is empty: dropping has nothing
  // finished to remove in either case.
  EXPECT_EQ(manager_->dropFrontCommand(id), 10);  // the worker's request 237 took it
  EXPECT_EQ(manager_->sendNextCommand(id), 5);

  EXPECT_EQ(manager_->clearWaiting(id), 8);
  EXPECT_FALSE(manager_->isWaiting(id));
  EXPECT_EQ(manager_->setWaiting(id), 7);
  EXPECT_TRUE(manager_->isWaiting(id));
  // An unknown session gives 4 from the calls that queue a command, but 1 from sending, dropping
  // and the waiting flag. The plain queries have no code for it and answer 0, false or an empty
  // text.
  EXPECT_EQ(manager_->setWaiting(77), 1);
  EXPECT_EQ(manager_->clearWaiting(77), 1);
  EXPECT_FALSE(manager_->isWaiting(77));
  EXPECT_EQ(manager_->executeCommand(77, "x", 0, false), 4);
  EXPECT_EQ(manager_->currentCommand(77), "");
}

// ---------------------------------------------------------------------------------
// Information lists

TEST_F(BookkeepingTest, InformationListsKeepOneItemPerKeyPair) {
  const int id = startIdle();
  int a = 0;
  int b = 0;
  // The addresses of two ints serve as distinct keys. No VarVariant stands behind them, so the
  // lists may compare these pointers but must not follow them.
  auto* keyA = reinterpret_cast<VarVariant*>(&a);
  auto* keyB = reinterpret_cast<VarVariant*>(&b);
  // The key and the number after it identify an item within its list. The second (keyA, 0) is
  // refused with 2 and its text never appears, while (keyA, 1) and (keyB, 0) are new items, and
  // the same pair is accepted in list 3. Lists 5 and -1 do not exist and give 4.
  EXPECT_EQ(manager_->addInfoItem(id, {"a0", keyA, 0, true, false}, 2), 0);
  EXPECT_EQ(manager_->addInfoItem(id, {"again", keyA, 0, false, true}, 2), 2);
  EXPECT_EQ(manager_->addInfoItem(id, {"a1", keyA, 1, true, false}, 2), 0);
  EXPECT_EQ(manager_->addInfoItem(id, {"b0", keyB, 0, true, false}, 2), 0);
  EXPECT_EQ(manager_->addInfoItem(id, {"a0", keyA, 0, true, false}, 3), 0);  // another list
  EXPECT_EQ(manager_->addInfoItem(id, {"x", keyA, 0, true, false}, 5), 4);
  EXPECT_EQ(manager_->addInfoItem(id, {"x", keyA, 0, true, false}, -1), 4);

  auto texts = [&](int list) {
    std::vector<std::string> out;
    const std::optional<MySessionThread::InfoList> items = manager_->infoList(id, list);
    for (const SessionInfoItem& item : *items) out.push_back(item.text);
    return out;
  };
  EXPECT_EQ(texts(2), (std::vector<std::string>{"a0", "a1", "b0"}));
  EXPECT_EQ(manager_->removeInfoItem(id, keyA, 1, 2), 0);
  // Removing a pair that is not in the list also counts as success. Only a list that does not
  // exist (4) or an unknown session (3) is reported.
  EXPECT_EQ(manager_->removeInfoItem(id, keyA, 9, 2), 0);
  EXPECT_EQ(manager_->removeInfoItem(id, keyA, 0, 7), 4);
  EXPECT_EQ(manager_->removeInfoItem(42, keyA, 0, 2), 3);
  EXPECT_EQ(texts(2), (std::vector<std::string>{"a0", "b0"}));
  manager_->clearInfoList(id, 2);
  EXPECT_TRUE(texts(2).empty());
  EXPECT_EQ(texts(3), std::vector<std::string>{"a0"});
}

}  // namespace
