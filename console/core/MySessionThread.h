// The worker of one session and the short-lived threads that carry abort requests
// to it.
//
// The worker builds the session's whole script engine on its own thread, runs the
// parser's loop until the session ends and then dismantles the engine. The GUI
// thread (through the SessionManager) hands it commands, stops or aborts it and
// reads its variables, buffers and information lists. Everything that reaches into
// the engine from another thread passes the engine gate: it runs only while the
// engine is complete, and the worker does not dismantle the engine before every
// such call has returned.
//
// The worker and the abort threads (which run the script's abort handler) get a
// stack of kSessionStackBytes, the size the engine's nesting bounds are measured
// against, whatever the environment's default for threads is.
//
// The texts of the information lists are read without racing the script: while
// the worker is quiet (waiting for a command or an answer) the GUI formats them
// itself; while a script runs the worker formats them between two instructions when
// the GUI asks, and the GUI shows the texts published last.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/core/BufferLease.h"
#include "console/core/InfoGridModel.h"
#include "console/core/SessionMutex.h"
#include "engine/DataFormatter.h"
#include "engine/RefCountPtr.h"
#include "engine/SessionStack.h"
#include "engine/VariableRelease.h"
#include "platform/SizedThread.h"

class ConsoleConfig;
class ConsoleEventSink;
class FrameInputEngine;
class FrameMessageManager;
class MessageLineBuffer;
class MySessionThread;
class Threadleton;
class VarVariant;
class CCommandHistory;

// One row of a session's information lists. Within a list no two items have the
// same key pair: the script variable shown and its element index.
struct SessionInfoItem {
  std::string text;
  VarVariant* key1 = nullptr;
  std::uint32_t key2 = 0;
  bool asText = false;
  bool asHex = false;
};

// The results of the information-list operations, of a worker and of the
// session manager.
enum eInfoListResult : int {
  INFO_LIST_DONE = 0,         // added, removed (also when nothing matched), cleared
  INFO_LIST_DUPLICATE = 2,    // an item with the same key pair is in the list
  INFO_LIST_NOT_RUNNING = 3,  // the session has no running worker
  INFO_LIST_BAD_INDEX = 4,    // no list with that index
};

// How a read or write of a script variable from the GUI went. The worker's
// variables are touched from another thread only while it is quiet (waiting for a
// command, for an answer, in a delay): a script that runs may move or change them.
enum eVariableAccess : int {
  VARIABLE_ACCESS_DONE = 0,         // read or written (also when no variable has the name)
  VARIABLE_ACCESS_BUSY = 1,         // the script runs: nothing read; a write waits for the worker
  VARIABLE_ACCESS_NOT_RUNNING = 2,  // no engine to ask
};

// Carries one abort request to a worker's engine, so that the GUI never waits
// while the plug-ins decide whether they may stop. Owned and joined by its worker;
// it cannot outlive the worker's engine.
class AbortThread {
 public:
  explicit AbortThread(MySessionThread* worker);
  AbortThread(const AbortThread&) = delete;
  AbortThread& operator=(const AbortThread&) = delete;
  // Joins the thread.
  virtual ~AbortThread();

  // Starts the thread; false when it cannot be created.
  bool start();
  void join();
  bool finished() const { return finished_.load(std::memory_order_acquire); }

 protected:
  // The thread's body: the worker's abort request.
  virtual void entry();

 private:
  MySessionThread* worker_;
  std::atomic<bool> finished_{false};
  platform::SizedThread thread_;
};

class MySessionThread : private VariableReleaseObserver {
 public:
  static constexpr int kInfoListCount = 5;
  // The exit code of a script that never set "exitcode".
  static constexpr std::int32_t kExitCodeUnset = 1;
  using InfoList = std::vector<SessionInfoItem>;
  // The name and value texts of every list's items, in list order.
  using InfoRows = std::array<InfoGridModel::List, kInfoListCount>;

  // Requests go to the main window, display events to the router; the configuration
  // is the message manager's (null: ConsoleConfig::instance()).
  MySessionThread(ConsoleEventSink* mainWindow, ConsoleEventSink* router, int sessionId,
                  std::shared_ptr<SessionMutexes> mutexes, const ConsoleConfig* config = nullptr);
  MySessionThread(const MySessionThread&) = delete;
  MySessionThread& operator=(const MySessionThread&) = delete;
  // Joins the worker and the abort threads, then deletes the input engine and the
  // message manager (with its line buffer) and empties the information lists. The
  // session must have been stopped: a worker still in its loop is waited for.
  virtual ~MySessionThread();

  // Creates the worker thread, held back until run(); false when it cannot be
  // created.
  bool create();
  // Lets the worker begin; false when it was not created.
  bool run();
  // Waits until the worker holds its run mutex (its engine is complete); false when
  // the worker ended without getting there.
  bool waitUntilRunning();
  // The worker has left its thread function.
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  void join();

  int sessionId() const { return sessionId_; }

  // ---- GUI thread ---------------------------------------------------------------
  // Appends ';' unless the text begins (after blanks and tabs) with "#define", and
  // hands the result to the input engine.
  void sendCommand(const std::string& text);
  // The engine context's terminate: marks it stopped and delivers "terminate".
  void deliverTerminate();
  // The engine's forced abort, only while the worker is in its loop.
  void stopScript();
  // The engine's abort request (every plug-in asked first). Runs on an AbortThread.
  void requestAbort();
  // Starts an AbortThread for requestAbort; each abort gets its own thread.
  bool startAbort();
  // An abort request is waiting for the running script to take it (the script's
  // abort handler, or its stop before the next instruction).
  bool abortInProgress();
  // Clears the abort flags of the engine, only while the worker is in its loop.
  void clearAbort();
  // Debug mode of the engine (the line and call notifications).
  void setDebugging(bool flag);
  // A debugger window was attached to the session or closed. The worker's debug
  // notifications (lines, calls, returns, `breakpoint` directives) reach the main
  // window only while one is attached and debug mode is on; otherwise they are
  // answered at once: the script goes on.
  void setDebuggerAttached(bool attached);

  // INFO_LIST_DONE, INFO_LIST_DUPLICATE (same key pair) or INFO_LIST_BAD_INDEX.
  int addInfoItem(const SessionInfoItem& item, int list);
  // INFO_LIST_DONE (also when no item matched) or INFO_LIST_BAD_INDEX.
  int removeInfoItem(VarVariant* key1, std::uint32_t key2, int list);
  int clearInfoList(int list);
  // A copy of the list; none for an index outside 0-4.
  std::optional<InfoList> infoList(int list) const;
  // Worker side: the items naming a script variable that is about to be deleted
  // are removed from every list.
  void dropInfoItemsOf(VarVariant* variable);
  // The lists' texts: read now while the worker is quiet, otherwise those the
  // worker published last (it is asked for fresh ones, which a later call shows).
  // Empty lists before the engine is complete.
  InfoRows infoRows();

  void clearMessageBuffer();
  MessageLineBuffer* messageBuffer() const;
  // A shared reference to the engine's command history, taken while the engine is
  // held, so the ring outlives the session for whoever keeps it; empty without one.
  RefCountPtrNoCreate<CCommandHistory> commandHistory();

  // Address of element 0 of the variable and its byte size (element count x
  // element size); null and 0 when there is no virtual machine or no such variable.
  void* variableAddress(const std::string& name, std::uint32_t& byteSize);
  // As variableAddress, plus the value of the variable "BlockSize" (0 without one).
  void* bufferInfo(const std::string& name, std::uint32_t& byteSize, std::uint32_t& blockSize);
  // A lease on the variable's bytes from element 0 for a buffer window; none when
  // there is no such variable or no engine.
  std::shared_ptr<BufferLease> leaseBuffer(const std::string& name);
  BufferLeaseRegistry& bufferLeases() { return leases_; }
  // The variable's display records, read while the worker is quiet; busy (nothing
  // read) while its script runs.
  eVariableAccess formatVariable(const std::string& name, std::int32_t format, std::uint32_t maxLength,
                                 std::vector<DisplayRecord>& out);
  // Assigns the text while the worker is quiet; while its script runs the worker
  // assigns it itself at its next instruction boundary (or before its next command),
  // and the answer is busy.
  eVariableAccess setVariableFromText(const std::string& name, const std::string& text);
  std::string completeName(const std::string& partialText);
  // The status value the Global plug-in keeps in the engine context; -1 without one.
  std::int32_t contextValue();

 protected:
  // The steps of the worker's thread function that touch the engine; tests replace
  // them to drive the session machinery without a script engine.
  // Builds the engine with the session's message manager and input engine.
  virtual void buildEngine(Threadleton& context, FrameMessageManager& messages, FrameInputEngine& input);
  // One step of the parser's loop; true when the session is to end.
  virtual bool runStep(Threadleton& context);
  virtual void dismantleEngine(Threadleton& context);

  FrameInputEngine* inputEngine() const { return inputEngine_.get(); }

 private:
  enum class State { Created, Constructing, Running, Ended };

  void threadMain();
  // Posts ID_SESSION_ENDED with the exit code the script left behind.
  void announceEnd(std::int32_t exitCode);
  void setState(State state);
  // Runs the action on the engine context while the engine is complete; false
  // (nothing done) before the engine is built or once its teardown began.
  template <class Action>
  bool withEngine(Action&& action);
  // Closes the engine gate and waits until no call is inside it.
  void closeEngineGate();
  void joinAbortThreads();

  ConsoleEventSink* mainWindow_;
  ConsoleEventSink* router_;
  const int sessionId_;
  std::shared_ptr<SessionMutexes> mutexes_;
  const ConsoleConfig* config_;
  // Ended before the memory they reach goes (variables deleted, engine dismantled).
  BufferLeaseRegistry leases_;

  // GUI thread: the two conditions of debugRequests_, which the message manager
  // reads on every debug notification.
  bool debuggerAttached_ = false;
  bool debugMode_ = false;
  std::atomic<bool> debugRequests_{false};
  std::unique_ptr<FrameMessageManager> messageManager_;
  std::unique_ptr<FrameInputEngine> inputEngine_;
  // The worker's engine deletes a script variable.
  void variableReleased(VarVariant* variable) override;
  // Formats every item's texts and makes them the published ones; on the worker,
  // or on another thread while the worker is quiet. False (nothing published)
  // when the lists changed meanwhile.
  bool publishInfoRows();

  // The lists are changed by the GUI (requests 251, 252, 254) and by the worker (a
  // variable deleted); the mutex guards them, their change count and the texts
  // published last.
  mutable std::mutex infoMutex_;
  std::array<InfoList, kInfoListCount> infoLists_;
  std::atomic<std::uint64_t> infoChanges_{0};
  InfoRows published_;

  // Worker state, for the GUI's wait on the engine's construction.
  mutable std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  State state_ = State::Created;
  bool released_ = false;   // run() was called
  bool cancelled_ = false;  // destroyed before run()
  std::atomic<bool> finished_{false};

  // The engine gate.
  std::mutex gateMutex_;
  std::condition_variable gateIdle_;
  Threadleton* context_ = nullptr;  // the worker's context while the engine is open
  int gateUsers_ = 0;

  std::mutex abortMutex_;
  std::list<std::unique_ptr<AbortThread>> abortThreads_;

  platform::SizedThread thread_;
};
