#include "engine/Threadleton.h"

#include "engine/ByteCodeManager.h"
#include "engine/InputEngine.h"
#include "engine/Parser.h"
#include "PlugIns/framework/PlugInManager.h"
#include "engine/VirtualMachine.h"
#include "engine/ZKVPlugInErrorHandler.h"
#include "engine/ZKVUserCallbacks.h"

namespace {

std::atomic<Threadleton::CommandHistoryProvider> commandHistoryProvider{nullptr};

}  // namespace

Threadleton::Threadleton() = default;

Threadleton::Threadleton(std::uint32_t sessionId) : sessionId_(sessionId) {}

Threadleton::~Threadleton() {
  // An engine whose thread never dismantled it (a test, or a thread that ended by
  // an exception) still goes in the fixed order.
  destroyEngine();
}

void Threadleton::createEngine(MessageManager* messages, InputEngine* input) {
  if (messageManager_ != nullptr) return;  // one engine per context
  messageManager_ = messages;
  inputEngine_ = input;

  ownedErrorHandler_ = std::make_unique<ZKVPlugInErrorHandler>();
  errorHandler_ = ownedErrorHandler_.get();
  ownedUserCallbacks_ = std::make_unique<ZKVUserCallbacks>();
  userCallbacks_ = ownedUserCallbacks_.get();

  // The parser's code manager sees the flag and builds the plug-ins and the virtual
  // machine with the pointers stored above.
  struct Building {
    bool& flag;
    explicit Building(bool& f) : flag(f) { flag = true; }
    ~Building() { flag = false; }
  };
  {
    Building building(buildingEngine_);
    ownedParser_ = std::make_unique<Parser>();
  }
  parser_ = ownedParser_.get();

  ByteCodeManager& code = parser_->codeManager();
  virtualMachine_ = code.virtualMachine();
  errorHandler_->setVirtualMachine(virtualMachine_);
  userCallbacks_->setVirtualMachine(virtualMachine_);
  byteCodeManager_ = &code;
  userCallbacks_->setByteCodeManager(byteCodeManager_);
  // The thread's command history belongs to the device framework, which provides it.
  if (const CommandHistoryProvider provider = commandHistoryProvider.load(std::memory_order_acquire)) {
    commandHistoryReference_ = provider();
    commandHistory_ = static_cast<CCommandHistory*>(commandHistoryReference_.get());
  }
}

void Threadleton::setCommandHistoryProvider(CommandHistoryProvider provider) {
  commandHistoryProvider.store(provider, std::memory_order_release);
}

void Threadleton::destroyEngine() {
  if (ownedParser_) {
    // The pointers go first so that nothing running on another thread is handed a
    // piece while it is being deleted.
    parser_ = nullptr;
    virtualMachine_ = nullptr;
    byteCodeManager_ = nullptr;
    ownedParser_.reset();  // code manager, virtual machine, plug-in manager, plug-ins
  }
  parser_ = nullptr;
  virtualMachine_ = nullptr;
  byteCodeManager_ = nullptr;
  plugInManager_ = nullptr;
  ownedUserCallbacks_.reset();
  userCallbacks_ = nullptr;
  ownedErrorHandler_.reset();
  errorHandler_ = nullptr;
}

void Threadleton::terminate() {
  setStopped(true);
  if (inputEngine_ != nullptr) inputEngine_->deliver("terminate");
}

bool Threadleton::requestAbort() {
  bool agreed = true;
  if (plugInManager_ != nullptr) {
    agreed = plugInManager_->requestUnload();
    // Every plug-in is told to unload in either case: a running drive test stops.
    if (!agreed) plugInManager_->unloadAll();
  }
  bool aborted = false;
  if (virtualMachine_ != nullptr && agreed) aborted = virtualMachine_->abort(true);
  if (parser_ != nullptr && agreed && !aborted) parser_->setAbortFlag(true);
  return agreed;
}

bool Threadleton::forceAbort() {
  if (plugInManager_ != nullptr) plugInManager_->unloadAll();
  const bool aborted = virtualMachine_ != nullptr && virtualMachine_->abort(false);
  if (parser_ != nullptr && !aborted) parser_->setAbortFlag(true);
  return aborted;
}

void Threadleton::clearAbort() {
  if (virtualMachine_ != nullptr) virtualMachine_->clearAbort();
  if (parser_ != nullptr) parser_->clearAbort();
}

void Threadleton::setDebugging(bool flag) {
  if (virtualMachine_ != nullptr) virtualMachine_->setDebug(flag);
  if (parser_ != nullptr) parser_->setDebug(flag);
}

std::string Threadleton::prototypeText(const std::string& name) {
  if (byteCodeManager_ == nullptr) return {};
  return byteCodeManager_->prototypeText(name);
}

std::string Threadleton::completeName(const std::string& partialName) {
  if (byteCodeManager_ == nullptr) return {};
  return byteCodeManager_->completeName(partialName);
}
