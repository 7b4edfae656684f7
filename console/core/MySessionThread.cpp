#include "console/core/MySessionThread.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "engine/ByteCodeManager.h"
#include "config/ConsoleConfig.h"
#include "console/core/ConsoleEventSink.h"
#include "console/core/FrameInputEngine.h"
#include "console/core/FrameMessageManager.h"
#include "console/core/InfoItemText.h"
#include "console/core/MessageLineBuffer.h"
#include "engine/Parser.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"
#include "engine/VariableRelease.h"
#include "engine/VirtualMachine.h"
#include "engine/WorkerService.h"

namespace {
// The exit code the script has set in "exitcode", 1 when there is none to read.
std::int32_t scriptExitCode(Threadleton& context);
}  // namespace

// ---------------------------------------------------------------------------------
// AbortThread

AbortThread::AbortThread(MySessionThread* worker) : worker_(worker) {}

AbortThread::~AbortThread() { join(); }

bool AbortThread::start() {
  try {
    // The script's abort handler runs on this thread: it gets a session's stack.
    thread_ = platform::SizedThread(kSessionStackBytes, [this] {
      entry();
      finished_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void AbortThread::join() { thread_.join(); }

void AbortThread::entry() {
  if (worker_ != nullptr) worker_->requestAbort();
}

// ---------------------------------------------------------------------------------
// MySessionThread: life of the worker

MySessionThread::MySessionThread(ConsoleEventSink* mainWindow, ConsoleEventSink* router, int sessionId,
                                 std::shared_ptr<SessionMutexes> mutexes, const ConsoleConfig* config)
    : mainWindow_(mainWindow),
      router_(router),
      sessionId_(sessionId),
      mutexes_(std::move(mutexes)),
      config_(config != nullptr ? config : &ConsoleConfig::instance()),
      leases_(&mutexes_->session) {}

MySessionThread::~MySessionThread() {
  {
    // A worker that was created but never let run leaves at once.
    std::lock_guard lock(stateMutex_);
    cancelled_ = true;
    released_ = true;
  }
  stateChanged_.notify_all();
  join();
  joinAbortThreads();
  inputEngine_.reset();
  messageManager_.reset();
  for (InfoList& list : infoLists_) list.clear();
}

bool MySessionThread::create() {
  if (thread_.joinable()) return false;
  try {
    thread_ = platform::SizedThread(kSessionStackBytes, [this] { threadMain(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool MySessionThread::run() {
  if (!thread_.joinable()) return false;
  {
    std::lock_guard lock(stateMutex_);
    released_ = true;
  }
  stateChanged_.notify_all();
  return true;
}

bool MySessionThread::waitUntilRunning() {
  std::unique_lock lock(stateMutex_);
  if (state_ == State::Created && !thread_.joinable()) return false;
  stateChanged_.wait(lock, [this] { return state_ == State::Running || state_ == State::Ended; });
  return state_ == State::Running;
}

void MySessionThread::join() { thread_.join(); }

void MySessionThread::setState(State state) {
  {
    std::lock_guard lock(stateMutex_);
    state_ = state;
  }
  stateChanged_.notify_all();
}

void MySessionThread::threadMain() {
  bool released = false;
  {
    std::unique_lock lock(stateMutex_);
    stateChanged_.wait(lock, [this] { return released_; });
    released = state_ == State::Created && !cancelled_;
    if (released) state_ = State::Constructing;
  }
  stateChanged_.notify_all();

  if (released) {
    // A fresh context for this thread and session, whatever the thread registry
    // held before.
    RefCountPtr<Threadleton> context(static_cast<std::uint32_t>(sessionId_));
    // Items of the information lists name script variables by address: they go
    // before their variable does.
    addVariableReleaseObserver(this);
    bool built = false;
    try {
      messageManager_ = std::make_unique<FrameMessageManager>(mainWindow_, sessionId_, router_, config_);
      messageManager_->useDebuggerFlag(debugRequests_);
      inputEngine_ = std::make_unique<FrameInputEngine>(mainWindow_, sessionId_);
      messageManager_->setBufferLeases(&leases_);
      buildEngine(*context, *messageManager_, *inputEngine_);
      built = true;
    } catch (...) {
      // The session cannot start; the GUI's wait for it ends below.
    }

    std::int32_t exitCode = kExitCodeUnset;
    if (built) {
      // Asked by the GUI, the worker publishes the information lists' texts between
      // two instructions; texts of lists that changed meanwhile are asked for again.
      WorkerService& service = context->workerService();
      service.setTask([this, &service] {
        if (!publishInfoRows()) service.request();
      });
      {
        std::lock_guard lock(gateMutex_);
        context_ = context.get();
      }
      mutexes_->run.lock();
      setState(State::Running);

      for (;;) {
        bool end = true;
        try {
          end = runStep(*context);
        } catch (...) {
          // Nothing may leave the worker; a loop that cannot go on ends the session.
        }
        if (end) break;
      }
      try {
        exitCode = scriptExitCode(*context);
      } catch (...) {
      }
      // Told before the run mutex goes, so a stop that waits for it finds the news
      // already posted.
      announceEnd(exitCode);

      // While the GUI holds the session the engine stays alive.
      mutexes_->session.lock();
      mutexes_->run.unlock();
      mutexes_->session.unlock();
    } else {
      announceEnd(exitCode);
    }

    closeEngineGate();
    context->workerService().setTask({});
    joinAbortThreads();
    // No buffer window reads the engine's memory from here on.
    leases_.invalidateAll();
    try {
      dismantleEngine(*context);
    } catch (...) {
    }
  }

  removeVariableReleaseObserver(this);
  setState(State::Ended);
  finished_.store(true, std::memory_order_release);
}

void MySessionThread::announceEnd(std::int32_t exitCode) {
  if (mainWindow_ == nullptr) return;
  ConsoleEvent event;
  event.id = ID_SESSION_ENDED;
  event.sessionId = sessionId_;
  event.number = exitCode;
  mainWindow_->post(std::move(event));
}

void MySessionThread::buildEngine(Threadleton& context, FrameMessageManager& messages, FrameInputEngine& input) {
  context.createEngine(&messages, &input);
}

bool MySessionThread::runStep(Threadleton& context) {
  Parser* parser = context.parser();
  return parser == nullptr || parser->run() == 1;
}

void MySessionThread::dismantleEngine(Threadleton& context) { context.destroyEngine(); }

template <class Action>
bool MySessionThread::withEngine(Action&& action) {
  Threadleton* context = nullptr;
  {
    std::lock_guard lock(gateMutex_);
    if (context_ == nullptr) return false;
    context = context_;
    ++gateUsers_;
  }
  struct Leave {
    MySessionThread& self;
    ~Leave() {
      {
        std::lock_guard lock(self.gateMutex_);
        --self.gateUsers_;
      }
      self.gateIdle_.notify_all();
    }
  } leave{*this};
  action(*context);
  return true;
}

void MySessionThread::closeEngineGate() {
  std::unique_lock lock(gateMutex_);
  context_ = nullptr;
  gateIdle_.wait(lock, [this] { return gateUsers_ == 0; });
}

void MySessionThread::joinAbortThreads() {
  std::list<std::unique_ptr<AbortThread>> threads;
  {
    std::lock_guard lock(abortMutex_);
    threads.swap(abortThreads_);
  }
  for (const auto& thread : threads) thread->join();
}

// ---------------------------------------------------------------------------------
// Commands, stop and abort

void MySessionThread::sendCommand(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  const bool define = first != std::string::npos && text.compare(first, 7, "#define") == 0;
  std::string command = define ? text : text + ";";
  // The abort state is cleared with the hand-over, not when the worker reads the
  // command: an abort asked for in between stops the command it was meant for.
  withEngine([&](Threadleton& context) {
    context.clearAbort();
    inputEngine_->deliver(std::move(command));
  });
}

void MySessionThread::deliverTerminate() {
  withEngine([](Threadleton& context) { context.terminate(); });
}

void MySessionThread::stopScript() {
  if (mutexes_->run.tryLock() == SessionMutex::TryLock::Acquired) {
    mutexes_->run.unlock();  // the worker is not in its loop
    return;
  }
  withEngine([](Threadleton& context) { context.forceAbort(); });
}

void MySessionThread::requestAbort() {
  withEngine([](Threadleton& context) { context.requestAbort(); });
}

bool MySessionThread::startAbort() {
  auto thread = std::make_unique<AbortThread>(this);
  std::lock_guard lock(abortMutex_);
  // Abort threads that are done are joined here, so the list stays short.
  abortThreads_.remove_if([](const std::unique_ptr<AbortThread>& t) {
    if (!t->finished()) return false;
    t->join();
    return true;
  });
  if (!thread->start()) return false;
  abortThreads_.push_back(std::move(thread));
  return true;
}

bool MySessionThread::abortInProgress() {
  bool aborting = false;
  withEngine([&](Threadleton& context) {
    if (const VirtualMachine* machine = context.virtualMachine()) aborting = machine->isAborting();
  });
  return aborting;
}

void MySessionThread::clearAbort() {
  if (mutexes_->run.tryLock() == SessionMutex::TryLock::Acquired) {
    mutexes_->run.unlock();
    return;
  }
  withEngine([](Threadleton& context) { context.clearAbort(); });
}

void MySessionThread::setDebugging(bool flag) {
  withEngine([flag](Threadleton& context) { context.setDebugging(flag); });
  debugMode_ = flag;
  debugRequests_.store(debuggerAttached_ && debugMode_, std::memory_order_release);
}

void MySessionThread::setDebuggerAttached(bool attached) {
  debuggerAttached_ = attached;
  debugRequests_.store(debuggerAttached_ && debugMode_, std::memory_order_release);
}

// ---------------------------------------------------------------------------------
// Information lists

int MySessionThread::addInfoItem(const SessionInfoItem& item, int list) {
  if (list < 0 || list >= kInfoListCount) return INFO_LIST_BAD_INDEX;
  const std::lock_guard lock(infoMutex_);
  InfoList& items = infoLists_[static_cast<std::size_t>(list)];
  const bool duplicate = std::any_of(items.begin(), items.end(), [&](const SessionInfoItem& i) {
    return i.key1 == item.key1 && i.key2 == item.key2;
  });
  if (duplicate) return INFO_LIST_DUPLICATE;
  items.push_back(item);
  ++infoChanges_;
  return INFO_LIST_DONE;
}

int MySessionThread::removeInfoItem(VarVariant* key1, std::uint32_t key2, int list) {
  if (list < 0 || list >= kInfoListCount) return INFO_LIST_BAD_INDEX;
  const std::lock_guard lock(infoMutex_);
  if (std::erase_if(infoLists_[static_cast<std::size_t>(list)],
                    [&](const SessionInfoItem& i) { return i.key1 == key1 && i.key2 == key2; }) != 0)
    ++infoChanges_;
  return INFO_LIST_DONE;
}

int MySessionThread::clearInfoList(int list) {
  if (list < 0 || list >= kInfoListCount) return INFO_LIST_BAD_INDEX;
  const std::lock_guard lock(infoMutex_);
  infoLists_[static_cast<std::size_t>(list)].clear();
  ++infoChanges_;
  return INFO_LIST_DONE;
}

void MySessionThread::variableReleased(VarVariant* variable) {
  dropInfoItemsOf(variable);
  leases_.variableReleased(variable);
}

void MySessionThread::dropInfoItemsOf(VarVariant* variable) {
  // Runs on the worker, which deletes the variable next. The published texts stay:
  // they are copies.
  const std::lock_guard lock(infoMutex_);
  std::size_t dropped = 0;
  for (InfoList& items : infoLists_)
    dropped += std::erase_if(items, [variable](const SessionInfoItem& item) { return item.key1 == variable; });
  if (dropped != 0) ++infoChanges_;
}

std::optional<MySessionThread::InfoList> MySessionThread::infoList(int list) const {
  if (list < 0 || list >= kInfoListCount) return std::nullopt;
  const std::lock_guard lock(infoMutex_);
  return infoLists_[static_cast<std::size_t>(list)];
}

bool MySessionThread::publishInfoRows() {
  std::array<InfoList, kInfoListCount> lists;
  std::uint64_t changes = 0;
  {
    const std::lock_guard lock(infoMutex_);
    lists = infoLists_;
    changes = infoChanges_.load();
  }
  // Reading a variable may call into a plug-in, which may delete variables: every
  // item is read only while no list has changed since the copy.
  InfoRows rows;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    rows[i].reserve(lists[i].size());
    for (const SessionInfoItem& item : lists[i]) {
      if (infoChanges_.load() != changes) return false;
      rows[i].push_back({item.text, InfoItemText::valueText(item)});
    }
  }
  const std::lock_guard lock(infoMutex_);
  if (infoChanges_.load() != changes) return false;
  published_ = std::move(rows);
  return true;
}

MySessionThread::InfoRows MySessionThread::infoRows() {
  withEngine([this](Threadleton& context) {
    WorkerService& service = context.workerService();
    bool published = false;
    if (!service.whileQuiet([&] { published = publishInfoRows(); }) || !published) service.request();
  });
  const std::lock_guard lock(infoMutex_);
  return published_;
}

// ---------------------------------------------------------------------------------
// The message buffer

void MySessionThread::clearMessageBuffer() {
  if (MessageLineBuffer* buffer = messageBuffer()) buffer->clear();
}

MessageLineBuffer* MySessionThread::messageBuffer() const {
  return messageManager_ != nullptr ? messageManager_->lineBuffer() : nullptr;
}

RefCountPtrNoCreate<CCommandHistory> MySessionThread::commandHistory() {
  RefCountPtrNoCreate<CCommandHistory> history;
  withEngine([&](Threadleton& context) {
    const RefCountPtrVoid& reference = context.commandHistoryReference();
    if (reference.get() == context.commandHistory())
      history.reset(reference.get(), reference.sharedCount(), reference.deleter());
  });
  return history;
}

// ---------------------------------------------------------------------------------
// Variables

namespace {

// The variable's bytes from element 0, in 64 bits and capped at what a script size
// can say.
std::uint32_t byteSizeOf(VarVariant& variable) {
  const std::uint64_t bytes = std::uint64_t{variable.getCount()} * variable.getElementSize();
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
}

VariableEntry* findInMachine(Threadleton& context, const std::string& name) {
  VirtualMachine* machine = context.virtualMachine();
  if (machine == nullptr) return nullptr;
  VariableEntry* entry = nullptr;
  bool isGlobal = false;
  if (machine->findVariable(name, entry, false, isGlobal) != 0) return nullptr;
  return entry;
}

// The entry as the GUI's views format and assign it. The formatter knows values of
// the basic types only; the further built-in types (size_t, such as the disk
// plug-ins' BlockSize, cint, char, word32) hold a number of one of them and are
// shown and set as that type, under their own type name.
VariableEntry asBasicType(const VariableEntry& entry) {
  VariableEntry shown = entry;
  if (entry.type > kTypeStruct && entry.type < kFirstPlugInType) {
    if (shown.typeName.empty()) shown.typeName = ScriptTypeName(entry.type);
    shown.type = ScriptTypeClass(entry.type);
  }
  return shown;
}

// Assigns the text to the variable the byte-code manager finds by the name.
void assignFromText(Threadleton& context, const std::string& name, const std::string& text) {
  ByteCodeManager* code = context.byteCodeManager();
  if (code == nullptr) return;
  VariableEntry* entry = nullptr;
  bool foundOutside = false;
  if (code->findVariable(name, entry, foundOutside, false) != 0 || entry == nullptr) return;
  const VariableEntry assigned = asBasicType(*entry);
  DataFormatter formatter;
  formatter.assignFromText(&assigned, text);
}

std::int32_t scriptExitCode(Threadleton& context) {
  VariableEntry* entry = findInMachine(context, "exitcode");
  int value = 0;
  if (entry == nullptr || entry->variable == nullptr || entry->variable->getInt(value, 0) != VARIANT_NO_ERROR)
    return MySessionThread::kExitCodeUnset;
  return value;
}

}  // namespace

void* MySessionThread::variableAddress(const std::string& name, std::uint32_t& byteSize) {
  byteSize = 0;
  void* address = nullptr;
  withEngine([&](Threadleton& context) {
    VariableEntry* entry = findInMachine(context, name);
    if (entry == nullptr || entry->variable == nullptr) return;
    byteSize = byteSizeOf(*entry->variable);
    address = entry->variable->elementAddress(0);
  });
  return address;
}

void* MySessionThread::bufferInfo(const std::string& name, std::uint32_t& byteSize, std::uint32_t& blockSize) {
  byteSize = 0;
  blockSize = 0;
  void* address = variableAddress(name, byteSize);
  withEngine([&](Threadleton& context) {
    VariableEntry* entry = findInMachine(context, "BlockSize");
    if (entry == nullptr || entry->variable == nullptr) return;
    unsigned int value = 0;
    if (entry->variable->getUInt(value, 0) == 0) blockSize = value;
  });
  return address;
}

std::shared_ptr<BufferLease> MySessionThread::leaseBuffer(const std::string& name) {
  std::shared_ptr<BufferLease> lease;
  withEngine([&](Threadleton& context) {
    VariableEntry* entry = findInMachine(context, name);
    if (entry == nullptr || entry->variable == nullptr) return;
    lease = leases_.lease(entry->variable, entry->variable->elementAddress(0), byteSizeOf(*entry->variable));
  });
  return lease;
}

eVariableAccess MySessionThread::formatVariable(const std::string& name, std::int32_t format,
                                                std::uint32_t maxLength, std::vector<DisplayRecord>& out) {
  out.clear();
  eVariableAccess access = VARIABLE_ACCESS_NOT_RUNNING;
  withEngine([&](Threadleton& context) {
    const bool quiet = context.workerService().whileQuiet([&] {
      const VariableEntry* entry = findInMachine(context, name);
      if (entry == nullptr) return;
      const VariableEntry shown = asBasicType(*entry);
      DataFormatter formatter;
      formatter.formatVariable(&shown, format, maxLength, out);
    });
    access = quiet ? VARIABLE_ACCESS_DONE : VARIABLE_ACCESS_BUSY;
  });
  return access;
}

eVariableAccess MySessionThread::setVariableFromText(const std::string& name, const std::string& text) {
  eVariableAccess access = VARIABLE_ACCESS_NOT_RUNNING;
  withEngine([&](Threadleton& context) {
    WorkerService& service = context.workerService();
    if (service.whileQuiet([&] { assignFromText(context, name, text); })) {
      access = VARIABLE_ACCESS_DONE;
      return;
    }
    // The worker runs its posted jobs only while its engine is complete, on its own
    // thread: the name is looked up there, when the job runs.
    service.post([&context, name, text] { assignFromText(context, name, text); });
    access = VARIABLE_ACCESS_BUSY;
  });
  return access;
}

std::string MySessionThread::completeName(const std::string& partialText) {
  std::string text;
  withEngine([&](Threadleton& context) { text = context.completeName(partialText); });
  return text;
}

std::int32_t MySessionThread::contextValue() {
  std::int32_t value = -1;
  withEngine([&](Threadleton& context) { value = context.statusCode(); });
  return value;
}
