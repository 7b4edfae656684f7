// Lets another thread look at a session's script variables without racing the
// worker that writes them, and without stopping the script to do it.
//
// While the worker is quiet (blocked in a wait that writes no script variable: its
// next command, the answer to a request, a delay), another thread may read the
// variables itself: whileQuiet runs the reader and keeps the worker quiet until the
// reader returns. While the script runs, the other thread asks instead: the worker
// runs the task it installed at its next instruction boundary, and the task hands
// its results over under a lock of its own (the console's information grid
// publishes the values it lists this way).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/IoClock.h"

class Threadleton;

class WorkerService {
 public:
  WorkerService() = default;
  WorkerService(const WorkerService&) = delete;
  WorkerService& operator=(const WorkerService&) = delete;

  // Worker thread: what serve() runs (empty: nothing).
  void setTask(std::function<void()> task);
  // Any thread: the worker runs the task at its next chance.
  void request();
  // Any thread: a job the worker runs at its next instruction boundary, or before
  // its next command when no script runs; the poster does not wait. Jobs run in
  // the order posted, one at a time (a job that runs a script function does not
  // start the next ones inside it).
  void post(std::function<void()> job);
  // Worker thread: runs the jobs posted so far.
  void runPosted();

  // Worker thread: whether serve() has work.
  bool requested() const {
    return requested_.load(std::memory_order_relaxed) || posted_.load(std::memory_order_relaxed);
  }
  // Worker thread: a request or a posted job also sets `bit` in `word` (a virtual
  // machine's trap word, the one thing its loop tests per instruction), until
  // unlinkTrap. Linking while work waits sets the bit at once.
  void linkTrap(std::atomic<std::uint32_t>* word, std::uint32_t bit);
  void unlinkTrap(const std::atomic<std::uint32_t>* word);
  // Worker thread: runs the posted jobs, then the task once if it was requested.
  // Neither may disturb the script: whatever they throw ends here.
  void serve();

  // Any thread: runs `read` while the worker is quiet, which it stays until `read`
  // returns; false (nothing run) while it is not.
  bool whileQuiet(const std::function<void()>& read);

  // Worker thread: the worker is quiet while the scope lives. Leaving it waits for
  // a reader that is inside whileQuiet. Scopes nest.
  class QuietScope {
   public:
    // The calling thread's engine context's service.
    QuietScope();
    explicit QuietScope(WorkerService& service);
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
    ~QuietScope();

   private:
    WorkerService& service_;
    const platform::ClockIdle idle_;  // a quiet worker does not hold the simulated clock still
  };

 private:
  // Sets the bit of every linked trap word.
  void raiseTraps();

  std::atomic<bool> requested_{false};
  std::mutex trapMutex_;
  struct Trap {
    std::atomic<std::uint32_t>* word;
    std::uint32_t bit;
  };
  std::vector<Trap> traps_;  // guarded by trapMutex_; one per engine of the context
  std::function<void()> task_;  // worker thread only
  std::atomic<bool> posted_{false};
  std::mutex postedMutex_;
  std::deque<std::function<void()>> jobs_;  // guarded by postedMutex_
  bool runningPosted_ = false;              // worker thread only
  std::mutex quietMutex_;
  int quiet_ = 0;  // guarded by quietMutex_
};
