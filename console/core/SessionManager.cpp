/*
 * Keeps the console's sessions, each with a worker, two mutexes and a command queue. The front
 * command is handed to the worker, stays at the front while it runs and is dropped when the worker
 * asks for the next. A run mutex held by the worker means that it is in its loop, so
 * runningThread() tests it before engine data is touched. The session mutex, counted by holdCount,
 * keeps the worker from its teardown while the GUI uses the session. Ended workers move to
 * retired_ and are joined later, so a stop does not wait for the engine's teardown.
 */
#include "console/core/SessionManager.h"

#include <chrono>
#include <utility>

#include "console/core/AcquireSessionMutex.h"
#include "console/core/SessionHost.h"

namespace {
constexpr const char* kInitTime = "Init time";
// How often a stop repeats its forced abort while the worker has not left its loop.
constexpr std::chrono::milliseconds kStopRepeat{100};
}  // namespace

SessionManager::SessionManager(SessionHost* host, ConsoleEventSink* mainWindow, ConsoleEventSink* router,
                               const ConsoleConfig* config)
    : host_(host), mainWindow_(mainWindow), router_(router), config_(config) {}

SessionManager::~SessionManager() {
  // The main window stops its sessions first; a worker still in its loop would
  // never be joined otherwise.
  for (auto& [id, entry] : sessions_) {
    if (entry.thread != nullptr) stopEntry(&entry, true);
  }
  for (auto& [id, entry] : sessions_) {
    if (entry.thread != nullptr) retireWorker(entry);
  }
  sessions_.clear();
  // Unlike reapWorkers(), this waits for workers still tearing down their engines, so none
  // outlives the manager.
  for (const auto& worker : retired_) worker->join();
  retired_.clear();
}

std::shared_ptr<MySessionThread> SessionManager::makeWorker(int id, std::shared_ptr<SessionMutexes> mutexes) {
  return std::make_shared<MySessionThread>(mainWindow_, router_, id, std::move(mutexes), config_);
}

// Moves the worker to retired_, where it stays owned until it is joined. The entry is then free
// for a new worker while the old one finishes its teardown.
void SessionManager::retireWorker(SessionEntry& entry) {
  if (entry.thread == nullptr) return;
  retired_.push_back(std::move(entry.thread));
  entry.thread.reset();
}

// Joins only the workers that report finished(), so the caller is not held up by an engine's
// teardown. The others stay for a later call.
void SessionManager::reapWorkers() {
  std::erase_if(retired_, [](const std::shared_ptr<MySessionThread>& worker) {
    if (!worker->finished()) return false;
    worker->join();
    return true;
  });
}

// ---------------------------------------------------------------------------------
// Entries

SessionEntry* SessionManager::findEntry(int id) {
  const auto it = sessions_.find(id);
  return it != sessions_.end() ? &it->second : nullptr;
}

// Uses the counter before it moves on: at 3 the session gets id 3 and the counter becomes 4. The
// entry has its mutexes now but no worker until startSession().
int SessionManager::createSession() {
  reapWorkers();
  const int id = counter_++;
  SessionEntry& entry = sessions_[id];
  entry.mutexes = std::make_shared<SessionMutexes>();
  return id;
}

int SessionManager::nextSessionNumber() { return ++counter_; }

int SessionManager::sessionCount() { return static_cast<int>(sessions_.size()); }

// Probes the run mutex: Busy means that the worker is in its loop. With either other result the
// worker is not running, so it is retired and the caller gets null. A mere query can therefore
// empty entry->thread, and code that needs the worker afterwards must test the pointer again.
MySessionThread* SessionManager::runningThread(int id) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr || entry->thread == nullptr) return nullptr;
  switch (entry->mutexes->run.tryLock()) {
    case SessionMutex::TryLock::Busy:
      return entry->thread.get();
    case SessionMutex::TryLock::Acquired:
      // The probe must not keep the mutex, since a worker started later on this entry shares it.
      entry->mutexes->run.unlock();
      break;
    case SessionMutex::TryLock::AlreadyHeld:
      break;
  }
  retireWorker(*entry);
  return nullptr;
}

bool SessionManager::hasRunningThread(int id) { return runningThread(id) != nullptr; }

// Goes by finished() and not by the run mutex, so counting retires nothing. A worker still tearing
// down counts as long as its entry owns it, but no longer once it is retired.
int SessionManager::runningSessionCount() const {
  int count = 0;
  for (const auto& [id, entry] : sessions_) count += entry.thread != nullptr && !entry.thread->finished() ? 1 : 0;
  return count;
}

// Appends to ids without emptying it first. A worker that has left its loop is still listed until
// something retires it.
void SessionManager::listSessions(std::vector<int>& ids) {
  for (auto& [id, entry] : sessions_) {
    if (entry.thread != nullptr) ids.push_back(id);
  }
}

// ---------------------------------------------------------------------------------
// Start, stop, remove

int SessionManager::startSession(int id) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr) return SESSION_NO_SUCH_SESSION;
  if (runningThread(id) != nullptr) return SESSION_START_FAILED;  // one worker per session
  reapWorkers();

  queueCommand(id, kInitTime, 0, false);
  // "Init time" stands for the engine's construction: the worker's first request
  // for a command drops it.
  if (entry->queue.size() == 1) entry->frontInFlight = true;
  entry->currentCommand.clear();

  entry->waiting = false;
  // This entry has no worker at this point, so the count covers the other sessions: with
  // maxRunning_ at 4, four unfinished workers refuse a fifth.
  if (runningSessionCount() >= maxRunning_) {
    if (host_ != nullptr) host_->showGlobalMessage("Can't create session!");
    return SESSION_START_FAILED;
  }
  entry->thread = makeWorker(id, entry->mutexes);
  if (!entry->thread->create()) {
    if (host_ != nullptr) host_->showGlobalMessage("Can't create session!");
    // run() was not reached, so the worker is dropped here instead of going to retired_ for a
    // join.
    entry->thread.reset();
    return SESSION_START_FAILED;
  }
  if (!entry->thread->run() || !entry->thread->waitUntilRunning()) {
    // A worker that ended before its engine was complete ends here too.
    if (host_ != nullptr) host_->showGlobalMessage("Can't start session!");
    retireWorker(*entry);
    return SESSION_START_FAILED;
  }
  // setDebugging() reaches only the workers that exist when it is called, so a new one gets the
  // current flag here.
  entry->thread->setDebugging(debugging_);
  return SESSION_STARTED;
}

// Takes the session mutex, empties the queue, aborts the script, delivers the terminate, retires
// the worker, frees the mutex and then waits for the loop to end. Without force the only remaining
// session is refused. A null entry counts as stopped.
bool SessionManager::stopEntry(SessionEntry* entry, bool force) {
  if (sessions_.size() == 1 && !force) return false;
  if (entry == nullptr) return true;
  SessionMutexes& mutexes = *entry->mutexes;

  // Acquired and AlreadyHeld both mean that this thread has the mutex, so only Busy needs the
  // blocking lock().
  if (mutexes.session.tryLock() == SessionMutex::TryLock::Busy) mutexes.session.lock();
  // retireWorker() empties entry->thread, so this copy keeps the worker within reach of the
  // repeated aborts below.
  const std::shared_ptr<MySessionThread> worker = entry->thread;

  switch (mutexes.run.tryLock()) {
    case SessionMutex::TryLock::Acquired:
      mutexes.run.unlock();  // the worker is not in its loop
      break;
    case SessionMutex::TryLock::Busy:
      // The queue is emptied before the script is stopped, so no pending command is left to follow
      // the aborted one.
      clearQueue(entry);
      entry->frontInFlight = false;
      if (entry->thread != nullptr) entry->thread->stopScript();
      entry->waiting = false;
      if (entry->thread != nullptr) entry->thread->deliverTerminate();
      break;
    case SessionMutex::TryLock::AlreadyHeld:
      break;
  }

  retireWorker(*entry);
  // Any hold the GUI had on the session ends with the session.
  entry->holdCount = 0;
  // The worker takes this mutex for its teardown, so it is freed before the wait. A
  // releaseSession() still to come finds holdCount at 0 and does not unlock a second time.
  mutexes.session.unlock();

  // Returns as soon as the worker has left its loop; the teardown of its engine
  // goes on on its own thread. A forced abort that reached the worker just before
  // it began its command has nothing to stop yet, so it is repeated while the
  // worker stays in its loop.
  while (!mutexes.run.waitUntilFreeFor(kStopRepeat)) {
    if (worker != nullptr) worker->stopScript();
  }
  return true;
}

bool SessionManager::removeSession(int id) {
  if (sessions_.size() <= 1) return false;
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr) return false;
  if (!stopEntry(entry, false)) return false;
  // stopEntry() has returned, so the worker is out of its loop and no longer needs the queue in
  // this entry.
  sessions_.erase(id);
  reapWorkers();
  return true;
}

// Forced, so the last session stops too. The stops run one after another, each waiting for its
// worker's loop to end.
void SessionManager::stopAll() {
  for (auto& [id, entry] : sessions_) stopEntry(&entry, true);
}

void SessionManager::stopAllAndClear() {
  stopAll();
  sessions_.clear();
  // Joins just the workers that have finished by now; the rest stay in retired_ for a later call
  // or the destructor.
  reapWorkers();
}

// ---------------------------------------------------------------------------------
// The command queue

void SessionManager::clearQueue(SessionEntry* entry) {
  if (entry == nullptr) return;
  entry->queue.clear();
  entry->frontInFlight = false;
}

// Keeps the command the worker is running and those marked keepOnAbort, in their order. With A in
// flight, B plain and C marked, the queue A, B, C becomes A, C. The command in flight stays first,
// so frontInFlight remains true of the front.
void SessionManager::dropPendingCommands(SessionEntry& entry) {
  std::deque<QueuedCommand> kept;
  for (std::size_t i = 0; i < entry.queue.size(); ++i) {
    const bool inFlight = i == 0 && entry.frontInFlight;
    if (inFlight || entry.queue[i].keepOnAbort) kept.push_back(std::move(entry.queue[i]));
  }
  entry.queue = std::move(kept);
}

int SessionManager::frontCommandArg(int id) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr || entry->queue.empty()) return 0;
  return entry->queue.front().argument;
}

int SessionManager::setWaiting(int id) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr) return SESSION_NO_SUCH_SESSION;
  entry->waiting = true;
  return SESSION_MARKED_WAITING;
}

int SessionManager::clearWaiting(int id) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr) return SESSION_NO_SUCH_SESSION;
  entry->waiting = false;
  return SESSION_MARKED_BUSY;
}

bool SessionManager::isWaiting(int id) {
  SessionEntry* entry = findEntry(id);
  return entry != nullptr && entry->waiting;
}

// Hands over the front command but leaves it in the queue, marked by frontInFlight, until
// dropFrontCommand() removes it. An empty queue marks the session waiting, which is what
// executeInFirstSession() looks for.
int SessionManager::sendNextCommand(int id) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr) return SESSION_NO_SUCH_SESSION;
  if (entry->thread == nullptr) return SESSION_NOTHING_SENT;
  if (entry->queue.empty()) {
    setWaiting(id);
    return SESSION_NOTHING_SENT;
  }
  // Handed over already: the worker has it, and a second delivery would run it twice.
  if (entry->frontInFlight) return SESSION_COMMAND_SENT;
  entry->currentCommand = entry->queue.front().text;
  entry->frontInFlight = true;
  entry->thread->sendCommand(entry->currentCommand);
  return SESSION_COMMAND_SENT;
}

std::string SessionManager::currentCommand(int id) {
  SessionEntry* entry = findEntry(id);
  return entry != nullptr ? entry->currentCommand : std::string();
}

// Only appends. Nothing is sent until executeQueued() or handleSessionReady() calls
// sendNextCommand().
int SessionManager::queueCommand(int id, const std::string& text, int argument, bool flag) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr) return SESSION_QUEUE_NO_SESSION;
  entry->queue.push_back({text, flag, argument, false});
  return SESSION_COMMAND_QUEUED;
}

int SessionManager::executeQueued(int id, QueuedCommand command) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr) return SESSION_QUEUE_NO_SESSION;
  entry->queue.push_back(std::move(command));
  // A running command still occupies the front, so a size of 1 means that the session had nothing
  // to do. A sent to an idle session goes out at once; B arriving while A runs makes the size 2
  // and waits for the next handleSessionReady().
  if (entry->queue.size() == 1) {
    if (host_ != nullptr) host_->setSessionBusy(id, true);
    clearWaiting(id);
    sendNextCommand(id);
  }
  return SESSION_COMMAND_QUEUED;
}

int SessionManager::executeCommand(int id, const std::string& text, int argument, bool flag) {
  return executeQueued(id, {text, flag, argument, false});
}

int SessionManager::executeCommand(int id, const QueuedCommand& command) { return executeQueued(id, command); }

int SessionManager::executeInFirstSession(const std::string& text) {
  for (auto& [id, entry] : sessions_) {
    // The waiting flag alone is not enough, since it can outlast a worker that has ended.
    if (entry.waiting && runningThread(id) != nullptr) {
      executeCommand(id, text, 0, true);
      return SESSION_COMMAND_QUEUED;
    }
  }
  const int id = createSession();
  startSession(id);
  // After a successful start "Init time" is at the front of the new queue, so this command is
  // second and goes out when the worker's first request drops the front.
  executeCommand(id, text, 0, true);
  return SESSION_COMMAND_QUEUED;
}

int SessionManager::dropFrontCommand(int id) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr) return SESSION_NO_SUCH_SESSION;
  // Only the command the worker has finished goes; one queued behind an abort
  // stays for its own turn.
  if (entry->queue.empty() || !entry->frontInFlight) return SESSION_NOTHING_TO_DROP;
  entry->queue.pop_front();
  entry->frontInFlight = false;
  return SESSION_FRONT_DROPPED;
}

// Answers a worker's request for its next command. The finished front must go first: while
// frontInFlight is set, sendNextCommand() reports the old command as sent and the next one would
// never go out. Returns 0 and changes no queue when the session cannot be held.
int SessionManager::handleSessionReady(int id) {
  const AcquireSessionMutex hold(this, id);
  if (!hold.ok()) return 0;
  dropFrontCommand(id);
  const int sent = sendNextCommand(id);
  if (sent == SESSION_NOTHING_SENT && host_ != nullptr) host_->setSessionReady(id);
  return sent;
}

// ---------------------------------------------------------------------------------
// Abort

void SessionManager::abortEntry(SessionEntry* entry) {
  if (entry == nullptr) return;
  // Pending commands go before the abort starts, so the worker's next request finds only the ones
  // that were kept.
  dropPendingCommands(*entry);
  if (entry->thread != nullptr) entry->thread->startAbort();
}

void SessionManager::abortAll() {
  for (auto& [id, entry] : sessions_) abortEntry(&entry);
}

void SessionManager::abortSession(int id) { abortEntry(findEntry(id)); }

void SessionManager::resetAbort(int id) {
  SessionEntry* entry = findEntry(id);
  if (entry != nullptr && entry->thread != nullptr) entry->thread->clearAbort();
}

// The flag is also remembered for workers started later.
void SessionManager::setDebugging(bool flag) {
  debugging_ = flag;
  for (auto& [id, entry] : sessions_) {
    if (entry.thread != nullptr) entry.thread->setDebugging(flag);
  }
}

// ---------------------------------------------------------------------------------
// The engine's data

int SessionManager::queryVariable(int id, const std::string& name, VariableLocation& out) {
  // Reset first, so a failed query leaves no old address behind. The address points at the
  // session's own data, so a caller should hold the session while it reads there.
  out = {};
  MySessionThread* worker = runningThread(id);
  if (worker == nullptr) return SESSION_NO_SUCH_SESSION;
  std::uint32_t size = 0;
  void* address = worker->variableAddress(name, size);
  if (address == nullptr) return SESSION_VARIABLE_NOT_FOUND;
  out.address = address;
  out.size = size;
  return SESSION_VARIABLE_FOUND;
}

void SessionManager::setDebuggerAttached(int id, bool attached) {
  if (MySessionThread* worker = runningThread(id)) worker->setDebuggerAttached(attached);
}

// Gives -1 when no worker is in its loop.
std::int32_t SessionManager::contextValue(int id) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->contextValue() : -1;
}

std::optional<MySessionThread::InfoList> SessionManager::infoList(int id, int list) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->infoList(list) : std::nullopt;
}

int SessionManager::addInfoItem(int id, const SessionInfoItem& item, int list) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->addInfoItem(item, list) : INFO_LIST_NOT_RUNNING;
}

int SessionManager::removeInfoItem(int id, VarVariant* key1, std::uint32_t key2, int list) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->removeInfoItem(key1, key2, list) : INFO_LIST_NOT_RUNNING;
}

void SessionManager::clearInfoList(int id, int list) {
  if (MySessionThread* worker = runningThread(id)) worker->clearInfoList(list);
}

void SessionManager::clearMessageBuffer(int id) {
  if (MySessionThread* worker = runningThread(id)) worker->clearMessageBuffer();
}

eVariableAccess SessionManager::formatVariable(int id, const std::string& name, std::int32_t format,
                                               std::uint32_t maxLength, std::vector<DisplayRecord>& out) {
  // Emptied before the lookup, so a session that is not running leaves no old records with the
  // caller.
  out.clear();
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->formatVariable(name, format, maxLength, out) : VARIABLE_ACCESS_NOT_RUNNING;
}

eVariableAccess SessionManager::setVariableFromText(int id, const std::string& name, const std::string& text) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->setVariableFromText(name, text) : VARIABLE_ACCESS_NOT_RUNNING;
}

std::string SessionManager::completeName(int id, const std::string& partialText) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->completeName(partialText) : std::string();
}

MessageLineBuffer* SessionManager::messageBuffer(int id) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->messageBuffer() : nullptr;
}

void* SessionManager::bufferInfo(int id, const std::string& name, std::uint32_t& byteSize, std::uint32_t& blockSize) {
  // Both sizes are zeroed first, so they are defined even when no worker is running and the result
  // is null.
  byteSize = 0;
  blockSize = 0;
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->bufferInfo(name, byteSize, blockSize) : nullptr;
}

void* SessionManager::variableAddress(int id, const std::string& name, std::uint32_t& byteSize) {
  byteSize = 0;
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->variableAddress(name, byteSize) : nullptr;
}

bool SessionManager::abortInProgress(int id) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr && worker->abortInProgress();
}

std::shared_ptr<BufferLease> SessionManager::leaseBuffer(int id, const std::string& name) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->leaseBuffer(name) : nullptr;
}

RefCountPtrNoCreate<CCommandHistory> SessionManager::commandHistory(int id) {
  MySessionThread* worker = runningThread(id);
  return worker != nullptr ? worker->commandHistory() : RefCountPtrNoCreate<CCommandHistory>();
}

// ---------------------------------------------------------------------------------
// Holding a session

bool SessionManager::acquireSession(int id) {
  // The session mutex is taken before the run mutex is tested, so the worker cannot begin its
  // teardown between the test and the caller's work. Every success adds one to holdCount and needs
  // its own releaseSession().
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr || runningThread(id) == nullptr) return false;
  SessionMutexes& mutexes = *entry->mutexes;
  bool took = false;
  switch (mutexes.session.tryLock()) {
    case SessionMutex::TryLock::Acquired:
      took = true;
      break;
    case SessionMutex::TryLock::AlreadyHeld:
      // A nested hold: took stays false, so a failure further down leaves the outer hold in place.
      break;
    case SessionMutex::TryLock::Busy:
      return false;  // the worker holds it for its teardown
  }
  // Busy is the wanted result here, because it shows that the worker is still in its loop.
  if (mutexes.run.tryLock() == SessionMutex::TryLock::Busy) {
    ++entry->holdCount;
    return true;
  }
  // The worker has just left its loop.
  if (mutexes.run.heldByCaller()) mutexes.run.unlock();
  // Gives back only what this call took.
  if (took) mutexes.session.unlock();
  return false;
}

// Only the last release unlocks: after two acquires the count goes from 2 to 1 with the mutex
// kept, then to 0 with it freed. False is returned just for an unknown id.
bool SessionManager::releaseSession(int id) {
  SessionEntry* entry = findEntry(id);
  if (entry == nullptr) return false;
  if (entry->holdCount <= 0) return true;  // not held (the session was stopped meanwhile)
  if (--entry->holdCount == 0) entry->mutexes->session.unlock();
  return true;
}
