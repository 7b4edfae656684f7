/*
 * Moves work from other threads onto the worker and keeps a reader apart from the worker's writes.
 * A poster or requester records the work first and then sets a bit in the linked trap words; the
 * worker answers with serve, which drains the jobs before it runs the task. A quiet scope and a
 * reader share one mutex, so a scope cannot end in the middle of a read.
 */
#include "engine/WorkerService.h"

#include <utility>

#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"

void WorkerService::setTask(std::function<void()> task) { task_ = std::move(task); }

void WorkerService::raiseTraps() {
  const std::lock_guard lock(trapMutex_);
  for (const Trap& trap : traps_) trap.word->fetch_or(trap.bit, std::memory_order_acq_rel);
}

void WorkerService::request() {
  requested_.store(true, std::memory_order_release);
  raiseTraps();
}

void WorkerService::linkTrap(std::atomic<std::uint32_t>* word, std::uint32_t bit) {
  const std::lock_guard lock(trapMutex_);
  traps_.push_back({word, bit});
  // The flags are set before raiseTraps takes this lock, so work arriving now is either seen here
  // or finds the new entry in the list.
  if (requested()) word->fetch_or(bit, std::memory_order_acq_rel);
}

void WorkerService::unlinkTrap(const std::atomic<std::uint32_t>* word) {
  const std::lock_guard lock(trapMutex_);
  std::erase_if(traps_, [word](const Trap& trap) { return trap.word == word; });
}

void WorkerService::post(std::function<void()> job) {
  {
    const std::lock_guard lock(postedMutex_);
    jobs_.push_back(std::move(job));
    posted_.store(true, std::memory_order_release);
  }
  raiseTraps();
}

void WorkerService::runPosted() {
  if (runningPosted_ || !posted_.load(std::memory_order_acquire)) return;
  runningPosted_ = true;
  for (;;) {
    std::function<void()> job;
    {
      const std::lock_guard lock(postedMutex_);
      if (jobs_.empty()) {
        // Cleared under the lock that post holds while it sets the flag, so a job added at this
        // moment keeps its flag.
        posted_.store(false, std::memory_order_release);
        break;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
    }
  }
  runningPosted_ = false;
}

void WorkerService::serve() {
  runPosted();
  // The request is taken before the task runs, so one made during the task waits for the next
  // serve.
  if (!requested_.exchange(false, std::memory_order_acq_rel) || !task_) return;
  try {
    task_();
  } catch (...) {
  }
}

bool WorkerService::whileQuiet(const std::function<void()>& read) {
  const std::lock_guard lock(quietMutex_);
  if (quiet_ == 0) return false;
  read();
  return true;
}

WorkerService::QuietScope::QuietScope() : QuietScope(RefCountPtr<Threadleton>()->workerService()) {}

WorkerService::QuietScope::QuietScope(WorkerService& service) : service_(service) {
  const std::lock_guard lock(service_.quietMutex_);
  ++service_.quiet_;
}

WorkerService::QuietScope::~QuietScope() {
  const std::lock_guard lock(service_.quietMutex_);
  --service_.quiet_;
}
