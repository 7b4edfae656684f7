// Owner of every session of the console. For each session id it keeps the worker,
// the two mutexes through which the GUI thread and the worker agree on the engine's
// lifetime, the queue of commands on their way to the worker (the front one is the
// command being executed), the current command and the waiting mark. Every
// operation runs on the GUI thread.
//
// Commands cycle like this: executeCommand appends; a command on an empty queue is
// handed over at once, otherwise it waits; when the worker asks for its next
// command (request 237, handleSessionReady) the finished front command is dropped
// and the next one handed over; an empty queue marks the session waiting.
//
// Workers are joined, never detached: a stopped session's worker finishes its
// teardown on its own thread and is joined later (or by the destructor).
//
// The virtual operations keep their slot order; each comment begins with the slot.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/DataFormatter.h"
#include "console/core/MySessionThread.h"
#include "console/core/SessionMutex.h"

class BufferLease;
class CCommandHistory;
class ConsoleConfig;
class ConsoleEventSink;
class MessageLineBuffer;
class SessionHost;

struct QueuedCommand {
  std::string text;
  bool flag = false;
  int argument = 0;
  // An abort of the queue leaves it in place (the auto-exit quit).
  bool keepOnAbort = false;
};

struct SessionEntry {
  std::shared_ptr<MySessionThread> thread;  // none once the worker is found gone
  std::shared_ptr<SessionMutexes> mutexes;  // shared with the worker
  int holdCount = 0;                        // nested holds of the session mutex
  std::deque<QueuedCommand> queue;
  std::string currentCommand;
  bool waiting = false;
  // The front command was handed to the worker and has not finished yet; only the
  // worker's next request for a command drops it.
  bool frontInFlight = false;
};

// The results of the SessionManager operations that report one (the comments on
// the operations say which each gives). The values are fixed: several name one
// number, as each operation numbers its own outcomes.
enum eSessionResult : int {
  SESSION_STARTED = 0,             // startSession
  SESSION_NO_SUCH_SESSION = 1,     // most operations on an unknown id
  SESSION_START_FAILED = 2,        // startSession: already running, or no worker
  SESSION_COMMAND_QUEUED = 3,      // queueCommand, executeCommand: "done"
  SESSION_QUEUE_NO_SESSION = 4,    // queueCommand, executeCommand: no such session
  SESSION_NOTHING_SENT = 5,        // sendNextCommand
  SESSION_COMMAND_SENT = 6,        // sendNextCommand (also when handed over already)
  SESSION_MARKED_WAITING = 7,      // setWaiting
  SESSION_MARKED_BUSY = 8,         // clearWaiting
  SESSION_FRONT_DROPPED = 9,       // dropFrontCommand
  SESSION_NOTHING_TO_DROP = 10,    // dropFrontCommand
  SESSION_VARIABLE_FOUND = 11,     // queryVariable
  SESSION_VARIABLE_NOT_FOUND = 12, // queryVariable (address 0)
};

// Address and byte size of another session's variable.
struct VariableLocation {
  const void* address = nullptr;
  std::uint32_t size = 0;
};

class SessionManager {
 public:
  // The host shows busy, ready and global messages (may be null); the main window
  // receives the workers' requests and the router their display events. The
  // configuration goes to every worker's message manager (null:
  // ConsoleConfig::instance()).
  SessionManager(SessionHost* host, ConsoleEventSink* mainWindow, ConsoleEventSink* router,
                 const ConsoleConfig* config = nullptr);
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // 0: every queued command (nothing for no entry).
  virtual void clearQueue(SessionEntry* entry);
  // 1: drops the commands not handed over yet (keeping the one in flight and the
  // ones kept on abort) and carries an abort request to the worker on a thread of
  // its own.
  virtual void abortEntry(SessionEntry* entry);
  // 2: stops the worker (not forced) and erases the entry; false for the only
  // session, an unknown id, or when the stop is refused.
  virtual bool removeSession(int id);
  // 3: false when only one session exists and force is false; true otherwise.
  virtual bool stopEntry(SessionEntry* entry, bool force);
  // 4
  virtual SessionEntry* findEntry(int id);
  // 5: the worker while it holds its run mutex; otherwise none (and the entry
  // forgets its worker).
  virtual MySessionThread* runningThread(int id);
  // 6: stops the sessions still running, then joins every worker.
  virtual ~SessionManager();
  // 7: a new entry under the next id; returns the id.
  virtual int createSession();
  // 8: increments the counter and returns the new value.
  virtual int nextSessionNumber();
  // 9: argument of the front queued command; 0 for none.
  virtual int frontCommandArg(int id);
  // 10: SESSION_STARTED, SESSION_NO_SUCH_SESSION or SESSION_START_FAILED. Returns
  // once the worker's engine is complete. A start beyond the limit of running
  // sessions fails as a worker that cannot be created does.
  virtual int startSession(int id);
  // 11: SESSION_MARKED_WAITING, or SESSION_NO_SUCH_SESSION.
  virtual int setWaiting(int id);
  // 12: SESSION_MARKED_BUSY, or SESSION_NO_SUCH_SESSION.
  virtual int clearWaiting(int id);
  // 13
  virtual bool isWaiting(int id);
  // 14: SESSION_COMMAND_SENT, SESSION_NOTHING_SENT or SESSION_NO_SUCH_SESSION.
  virtual int sendNextCommand(int id);
  // 15
  virtual std::string currentCommand(int id);
  // 16: SESSION_COMMAND_QUEUED, or SESSION_QUEUE_NO_SESSION.
  virtual int queueCommand(int id, const std::string& text, int argument, bool flag);
  // 17: queues; a command on an empty queue is handed over at once. As 16.
  virtual int executeCommand(int id, const std::string& text, int argument, bool flag);
  // 18: in the lowest-numbered session that is waiting for a command; when none
  // is, in a new session. Returns SESSION_COMMAND_QUEUED.
  virtual int executeInFirstSession(const std::string& text);
  // 19: SESSION_VARIABLE_FOUND, SESSION_VARIABLE_NOT_FOUND (address 0), or
  // SESSION_NO_SUCH_SESSION (also without a worker).
  virtual int queryVariable(int id, const std::string& name, VariableLocation& out);
  // 20: forced stop of every session, then the map is emptied.
  virtual void stopAllAndClear();
  // 21: forced stop of every session, in id order.
  virtual void stopAll();
  // 22
  virtual void abortAll();
  // 23
  virtual void abortSession(int id);
  // 24: clears the engine's abort state.
  virtual void resetAbort(int id);
  // 25: appends the id of every entry that has a worker, in id order.
  virtual void listSessions(std::vector<int>& ids);
  // 26: SESSION_FRONT_DROPPED, SESSION_NOTHING_TO_DROP (nothing finished to drop)
  // or SESSION_NO_SUCH_SESSION.
  virtual int dropFrontCommand(int id);
  // 27
  virtual int sessionCount();
  // 28
  virtual bool hasRunningThread(int id);
  // 29: the status value the Global plug-in keeps for the session; -1 when not
  // running.
  virtual std::int32_t contextValue(int id);
  // 30: stored and applied to every running worker (and to every later one).
  virtual void setDebugging(bool flag);
  // A debugger window attached to (true) or detached from the session; nothing when
  // the session is not running. Its worker sends debug requests only while attached.
  virtual void setDebuggerAttached(int id, bool attached);
  // 31: a copy of the list when running and 0 <= index <= 4; otherwise none.
  virtual std::optional<MySessionThread::InfoList> infoList(int id, int list);
  // 32: INFO_LIST_DONE, INFO_LIST_DUPLICATE, INFO_LIST_BAD_INDEX or
  // INFO_LIST_NOT_RUNNING.
  virtual int addInfoItem(int id, const SessionInfoItem& item, int list);
  // 33: INFO_LIST_DONE, INFO_LIST_BAD_INDEX or INFO_LIST_NOT_RUNNING.
  virtual int removeInfoItem(int id, VarVariant* key1, std::uint32_t key2, int list);
  // 34
  virtual void clearInfoList(int id, int list);
  // 35
  virtual void clearMessageBuffer(int id);
  // 36: read only while the worker is quiet (MySessionThread::formatVariable).
  virtual eVariableAccess formatVariable(int id, const std::string& name, std::int32_t format,
                                         std::uint32_t maxLength, std::vector<DisplayRecord>& out);
  // 37: written at once while the worker is quiet, otherwise by the worker itself
  // at its next instruction boundary (MySessionThread::setVariableFromText).
  virtual eVariableAccess setVariableFromText(int id, const std::string& name, const std::string& text);
  // 38: "" when not running.
  virtual std::string completeName(int id, const std::string& partialText);
  // 39: none when not running.
  virtual MessageLineBuffer* messageBuffer(int id);
  // 40: address of the buffer (0 when missing), its byte size and the session's
  // "BlockSize"; 0 when not running.
  virtual void* bufferInfo(int id, const std::string& name, std::uint32_t& byteSize, std::uint32_t& blockSize);
  // 41: 0 and size 0 when missing or not running.
  virtual void* variableAddress(int id, const std::string& name, std::uint32_t& byteSize);
  // 42: takes the session for GUI work; true when it may be touched.
  virtual bool acquireSession(int id);
  // 43: drops one hold; false for no such session; true (nothing done) when not
  // running.
  virtual bool releaseSession(int id);

  // ---- beyond the table ------------------------------------------------------------
  // executeCommand with a command that an abort leaves in the queue.
  int executeCommand(int id, const QueuedCommand& command);
  // The main window's answer to request 237: while the session can be held, drops
  // the finished command and hands over the next; with nothing left the host shows
  // the session ready. Returns what the hand-over answered (0 when not held).
  int handleSessionReady(int id);
  // An abort request waits for the session's running script to take it.
  bool abortInProgress(int id);
  // A copy of the worker's reference to its command history, so the ring stays
  // while the caller keeps it even when the session ends; empty when not running.
  RefCountPtrNoCreate<CCommandHistory> commandHistory(int id);
  // A buffer window's lease on the session's variable of that name; none when not
  // running or there is no such variable.
  std::shared_ptr<BufferLease> leaseBuffer(int id, const std::string& name);
  // Joins the workers of stopped sessions that have finished their teardown.
  void reapWorkers();
  // Workers stopped but not yet joined.
  std::size_t retiredWorkerCount() const { return retired_.size(); }

  // At most this many sessions have a worker at once. Each worker is a thread with a
  // whole engine and its buffers; a start-up script that spawns a session (which runs
  // the same start-up script) makes sessions until the limit stops it.
  static constexpr int kMaxRunningSessions = 128;
  void setMaxRunningSessions(int limit) { maxRunning_ = limit; }
  int runningSessionCount() const;

 protected:
  // Creates the worker of a session; tests put their own worker in its place.
  virtual std::shared_ptr<MySessionThread> makeWorker(int id, std::shared_ptr<SessionMutexes> mutexes);

  SessionHost* host() const { return host_; }
  ConsoleEventSink* mainWindow() const { return mainWindow_; }
  ConsoleEventSink* router() const { return router_; }
  const ConsoleConfig* config() const { return config_; }

 private:
  // The entry forgets its worker, which is joined once it has finished.
  void retireWorker(SessionEntry& entry);
  void dropPendingCommands(SessionEntry& entry);
  int executeQueued(int id, QueuedCommand command);

  std::map<int, SessionEntry> sessions_;
  int counter_ = 0;
  int maxRunning_ = kMaxRunningSessions;
  SessionHost* host_;
  ConsoleEventSink* mainWindow_;
  ConsoleEventSink* router_;
  const ConsoleConfig* config_;
  bool debugging_ = false;
  std::vector<std::shared_ptr<MySessionThread>> retired_;
};
