// The engine context of one thread: the one object that knows every piece of the
// thread's script engine, plus the few values the GUI and the plug-ins share with
// it. Engine classes and plug-ins fetch it through RefCountPtr<Threadleton>().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "engine/RefCountPtr.h"
#include "engine/WorkerService.h"

class Parser;
class VirtualMachine;
class ByteCodeManager;
class MessageManager;
class InputEngine;
class ZKVPlugInErrorHandler;
class ZKVUserCallbacks;
class PlugInManager;
class CCommandHistory;

class Threadleton {
 public:
  // Empty context of a thread that is not a session thread (the GUI thread,
  // browsing plug-in sets, discovery on the GUI thread).
  Threadleton();
  // Empty context of a session's worker thread.
  explicit Threadleton(std::uint32_t sessionId);
  // An engine still standing (its thread never reached destroyEngine) is dismantled
  // in destroyEngine's order.
  virtual ~Threadleton();

  Threadleton(const Threadleton&) = delete;
  Threadleton& operator=(const Threadleton&) = delete;

  // Written by the GUI or abort thread while the worker runs, hence atomic.
  bool isStopped() const { return stopped_.load(std::memory_order_acquire); }
  void setStopped(bool stopped) { stopped_.store(stopped, std::memory_order_release); }
  std::int32_t statusCode() const { return statusCode_.load(std::memory_order_acquire); }
  void setStatusCode(std::int32_t code) { statusCode_.store(code, std::memory_order_release); }

  std::uint32_t sessionId() const { return sessionId_; }

  // ---- the engine's life (session thread) -----------------------------------------
  // Builds the session's engine once per context, in this order: the message manager
  // and input engine are stored, the error handler and the user callbacks created,
  // then the parser, whose code manager creates the plug-in manager (and with it
  // every plug-in) and the virtual machine; the virtual machine and the code manager
  // are then handed to the error handler and the user callbacks, and the thread's
  // command history is recorded. A second call does nothing.
  void createEngine(MessageManager* messages, InputEngine* input);
  // Deletes the parser (code manager, virtual machine, plug-in manager, mediator,
  // plug-ins), then the user callbacks, then the error handler, and clears their
  // pointers; the message manager and input engine stay (their owner deletes them).
  void destroyEngine();
  // True while createEngine builds the parser: the code manager built then is the
  // session's and creates the plug-ins and the virtual machine.
  bool isBuildingEngine() const { return buildingEngine_; }

  // ---- control from other threads --------------------------------------------------
  // Sets stopped and hands "terminate" to the input engine.
  void terminate();
  // The user's abort: every plug-in is asked to stop (and told to unload even when
  // one refused); only when all agreed is the running script aborted (its "EHAbort"
  // handler deciding) or, when none runs, the parser's abort flag set. True when
  // every plug-in agreed; true also without an engine.
  bool requestAbort();
  // A stop without asking: every plug-in unloads, a running script is aborted
  // without its handler, otherwise the parser's abort flag is set. What the virtual
  // machine's abort answered; false without a virtual machine.
  bool forceAbort();
  // Clears the virtual machine's and the parser's abort flags, each when present.
  void clearAbort();
  // Sets the virtual machine's and the parser's debug flags, each when present.
  void setDebugging(bool flag);
  // The code manager's prototype text for a name or the beginning of one; "" without
  // an engine.
  std::string prototypeText(const std::string& name);
  // The prompt's Tab completion; "" without a code manager.
  std::string completeName(const std::string& partialName);

  Parser* parser() const { return parser_; }
  void setParser(Parser* parser) { parser_ = parser; }
  VirtualMachine* virtualMachine() const { return virtualMachine_; }
  void setVirtualMachine(VirtualMachine* vm) { virtualMachine_ = vm; }
  ByteCodeManager* byteCodeManager() const { return byteCodeManager_; }
  void setByteCodeManager(ByteCodeManager* manager) { byteCodeManager_ = manager; }
  MessageManager* messageManager() const { return messageManager_; }
  void setMessageManager(MessageManager* manager) { messageManager_ = manager; }
  InputEngine* inputEngine() const { return inputEngine_; }
  void setInputEngine(InputEngine* engine) { inputEngine_ = engine; }
  ZKVPlugInErrorHandler* errorHandler() const { return errorHandler_; }
  void setErrorHandler(ZKVPlugInErrorHandler* handler) { errorHandler_ = handler; }
  ZKVUserCallbacks* userCallbacks() const { return userCallbacks_; }
  void setUserCallbacks(ZKVUserCallbacks* callbacks) { userCallbacks_ = callbacks; }
  PlugInManager* plugInManager() const { return plugInManager_; }
  void setPlugInManager(PlugInManager* manager) { plugInManager_ = manager; }
  CCommandHistory* commandHistory() const { return commandHistory_; }
  void setCommandHistory(CCommandHistory* history) { commandHistory_ = history; }
  // A shared reference to the thread's command history, so that a reader on another
  // thread keeps it alive; empty until createEngine takes it from the provider.
  const RefCountPtrVoid& commandHistoryReference() const { return commandHistoryReference_; }

  // Where createEngine gets the thread's command history: the device framework's
  // per-thread history, installed by the program before any session starts. Without
  // a provider the context has none.
  using CommandHistoryProvider = RefCountPtrVoid (*)();
  static void setCommandHistoryProvider(CommandHistoryProvider provider);

  // The I/O-rate window behind the disk plug-ins' "IOs/s": the counter reading that
  // started it and the device commands completed since. Worker thread only.
  std::uint64_t ioWindowStart() const { return ioWindowStart_; }
  void setIoWindowStart(std::uint64_t start) { ioWindowStart_ = start; }
  std::uint64_t ioCount() const { return ioCount_; }
  void setIoCount(std::uint64_t count) { ioCount_ = count; }
  void countIo() { ++ioCount_; }

  // Work other threads ask of this thread between two instructions, and the quiet
  // state of its waits (see WorkerService).
  WorkerService& workerService() { return workerService_; }

 private:
  std::atomic<bool> stopped_{false};
  // The engine pieces. Not owned here: the engine's creation and teardown on the
  // session thread build and delete them and keep these pointers current.
  Parser* parser_ = nullptr;
  VirtualMachine* virtualMachine_ = nullptr;
  ByteCodeManager* byteCodeManager_ = nullptr;
  MessageManager* messageManager_ = nullptr;
  InputEngine* inputEngine_ = nullptr;
  ZKVPlugInErrorHandler* errorHandler_ = nullptr;
  ZKVUserCallbacks* userCallbacks_ = nullptr;
  PlugInManager* plugInManager_ = nullptr;  // registered by the manager itself
  CCommandHistory* commandHistory_ = nullptr;
  RefCountPtrVoid commandHistoryReference_;
  std::uint32_t sessionId_ = 0;
  std::atomic<std::int32_t> statusCode_{0};
  std::uint64_t ioWindowStart_ = 0;
  std::uint64_t ioCount_ = 0;
  bool buildingEngine_ = false;
  WorkerService workerService_;
  // What createEngine built; destroyEngine deletes it in its fixed order.
  std::unique_ptr<ZKVPlugInErrorHandler> ownedErrorHandler_;
  std::unique_ptr<ZKVUserCallbacks> ownedUserCallbacks_;
  std::unique_ptr<Parser> ownedParser_;
};

// Per-thread flag: while set, a plug-in command that catches the test library's
// terminate exception throws it on; while clear, it ends with plug-in error 24.
struct RethrowTerminateException {
  bool rethrow = false;
};

template <>
struct IsPerThread<Threadleton> : std::true_type {};
// A session thread always starts with a fresh context for its session id.
template <>
struct PerThreadArgumentReplaces<Threadleton> : std::true_type {};
template <>
struct IsPerThread<RethrowTerminateException> : std::true_type {};
