#include "PlugIns/Global/GlobalPlugIn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "QyrDIF/CPhysicalMemory.h"
#include "config/ConsoleConfig.h"
#include "PlugIns/framework/GeneratedPlugIn.h"
#include "engine/MessageManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/VirtualMachineStack.h"

// ---------------------------------------------------------------------------------
// Version record

namespace ZKVVersion {

std::string versionText() {
  return std::string("ZKVv ") + kMajor + "." + kMinor + "." + kBuild + " " + kSuffix;
}

const char* buildDate() { return __DATE__; }
const char* buildTime() { return __TIME__; }

}  // namespace ZKVVersion

namespace GlobalCommandRows {
// Never defined: a row that disagrees with its operation fails to compile calling it.
void rowDisagreesWithItsOperation();
}  // namespace GlobalCommandRows

namespace {

using GeneratedPlugIn::Parameter;
using GeneratedPlugIn::ptr;
using GeneratedPlugIn::ScriptType;
using GeneratedPlugIn::val;

// What a plug-in command answers to end the session; the virtual machine ends the
// script quietly on it.
constexpr ePlugInError kEndSession = static_cast<ePlugInError>(1);

// ---------------------------------------------------------------------------------
// Command table: one row per command, naming the operation it calls. The arguments
// are popped into the operation's parameter types and its result pushed at its
// width by the templates below, so a row and its operation cannot disagree.

using Invoke = ePlugInError (*)(GlobalPlugIn&, VirtualMachineStack&);

struct CommandRow {
  const char* name = nullptr;
  std::uint32_t id = 0;
  ScriptType result;
  VariableKind resultKind = kKindScalar;
  std::int32_t resultPointerDepth = 0;
  std::array<Parameter, 2> parameters{};
  std::uint32_t parameterCount = 0;
  Invoke invoke = nullptr;
};

template <class Operation>
struct OperationTraits;
template <class R, class... A>
struct OperationTraits<R (GlobalPlugIn::*)(A...)> {
  using Result = R;
  using Arguments = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};

// Whether a declared parameter travels as the operation's parameter type A.
template <class A>
constexpr bool parameterFits(const Parameter& p) {
  const bool scalar = p.kind == kKindScalar && p.pointerDepth == 0;
  const bool pointer = p.kind == kKindPointer && p.pointerDepth == 1;
  if constexpr (std::is_same_v<A, std::uint32_t>)
    return scalar && (p.type.base == kTypeUInt32 || p.type.base == kTypeSizeT);
  else if constexpr (std::is_same_v<A, std::int32_t>)
    return scalar && (p.type.base == kTypeInt32 || p.type.base == kTypeCInt);
  else if constexpr (std::is_same_v<A, GlobalPlugIn::TextArgument>)
    return pointer && (p.type.base == kTypeChar || p.type.base == kTypeInt8);
  else if constexpr (std::is_same_v<A, GlobalPlugIn::BufferArgument>)
    return pointer;
  else
    return false;
}

template <class R>
constexpr bool resultFits(ScriptType t) {
  if constexpr (std::is_void_v<R> || std::is_same_v<R, GlobalPlugIn::SessionEnd>)
    return t.code == kTypeVoid;
  else if constexpr (std::is_same_v<R, std::uint32_t>)
    return t.base == kTypeUInt32;
  else if constexpr (std::is_same_v<R, std::int32_t>)
    return t.base == kTypeInt32;
  else if constexpr (std::is_same_v<R, bool>)
    return t.base == kTypeBool;
  else if constexpr (std::is_same_v<R, VariableReference>)
    return t.base == kTypeInt8 || t.base == kTypeChar;
  else
    return false;
}

template <class Arguments, std::size_t... I>
constexpr bool parametersFit(const Parameter* declared, std::index_sequence<I...>) {
  return (parameterFits<std::tuple_element_t<I, Arguments>>(declared[I]) && ... && true);
}

// --- Pops. A value argument is the low bits of its cell; a pointer argument is the
// two-cell reference, taken as the checked view the stack gives of it.

void popArgument(VirtualMachineStack& stack, std::uint32_t& out) { out = stack.pop32(); }

void popArgument(VirtualMachineStack& stack, std::int32_t& out) { out = static_cast<std::int32_t>(stack.pop32()); }

void popArgument(VirtualMachineStack& stack, GlobalPlugIn::BufferArgument& out) {
  out.data = stack.popBuffer(out.bytes, out.error);
  if (out.error != 0 || out.data == nullptr) out.bytes = 0;
}

void popArgument(VirtualMachineStack& stack, GlobalPlugIn::TextArgument& out) {
  GlobalPlugIn::BufferArgument buffer;
  popArgument(stack, buffer);
  out = GlobalPlugIn::TextArgument{};
  if (buffer.error != 0 || buffer.data == nullptr) return;
  // Up to the first zero byte, but never past the variable's end.
  const std::span bytes(static_cast<const char*>(buffer.data), buffer.bytes);
  out.present = true;
  out.text.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\0'));
}

// The last argument lies on top: pop into the tuple from its end.
template <class Tuple, std::size_t... I>
void popArguments(VirtualMachineStack& stack, Tuple& arguments, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  (popArgument(stack, std::get<n - 1 - I>(arguments)), ...);
}

void pushResult(GlobalPlugIn&, VirtualMachineStack& stack, std::uint32_t value) { stack.push32(value); }
void pushResult(GlobalPlugIn&, VirtualMachineStack& stack, std::int32_t value) {
  stack.push32(static_cast<std::uint32_t>(value));
}
void pushResult(GlobalPlugIn&, VirtualMachineStack& stack, bool value) { stack.push8(value ? 1 : 0); }
void pushResult(GlobalPlugIn& plugIn, VirtualMachineStack&, VariableReference reference) {
  plugIn.pushReference(reference.entry, reference.index);
}

template <auto Operation>
ePlugInError invoke(GlobalPlugIn& plugIn, VirtualMachineStack& stack) {
  using Traits = OperationTraits<decltype(Operation)>;
  using Result = typename Traits::Result;
  typename Traits::Arguments arguments;
  popArguments(stack, arguments, std::make_index_sequence<Traits::arity>{});
  auto call = [&plugIn](auto&... a) { return (plugIn.*Operation)(std::move(a)...); };
  if constexpr (std::is_void_v<Result>) {
    std::apply(call, arguments);
    return PLUGIN_NO_ERROR;
  } else if constexpr (std::is_same_v<Result, GlobalPlugIn::SessionEnd>) {
    std::apply(call, arguments);
    return kEndSession;
  } else {
    pushResult(plugIn, stack, std::apply(call, arguments));
    return PLUGIN_NO_ERROR;
  }
}

template <auto Operation>
consteval CommandRow command(const char* name, std::uint32_t id, ScriptType result,
                             std::initializer_list<Parameter> parameters = {}) {
  using Traits = OperationTraits<decltype(Operation)>;
  CommandRow row;
  if (parameters.size() != Traits::arity || parameters.size() > row.parameters.size() ||
      !parametersFit<typename Traits::Arguments>(parameters.begin(), std::make_index_sequence<Traits::arity>{}) ||
      !resultFits<typename Traits::Result>(result))
    GlobalCommandRows::rowDisagreesWithItsOperation();
  row.name = name;
  row.id = id;
  row.result = result;
  if constexpr (std::is_same_v<typename Traits::Result, VariableReference>) {
    row.resultKind = kKindPointer;
    row.resultPointerDepth = 1;
  }
  std::size_t i = 0;
  for (const Parameter& p : parameters) row.parameters[i++] = p;
  row.parameterCount = static_cast<std::uint32_t>(parameters.size());
  row.invoke = &invoke<Operation>;
  return row;
}

constexpr ScriptType kSessionID{GlobalPlugIn::kTypeSessionID, kTypeUInt32};

using G = GlobalPlugIn;

// In registration order.
constexpr CommandRow kCommands[] = {
    command<&G::GetSessionID>("GetSessionID", 0, kSessionID),
    command<&G::Spawn>("Spawn", 1, kSessionID),
    command<&G::GetSessionVar>("GetSessionVar", 10, kTypeInt8,
                               {val(kSessionID, "SessionID"), ptr(kTypeInt8, "VariableName")}),
    command<&G::IsSessionRunning>("IsSessionRunning", 3, kTypeUInt32, {val(kSessionID, "SessionID")}),
    command<&G::FocusSession>("FocusSession", 4, kTypeVoid, {val(kSessionID, "SessionID")}),
    command<&G::GetSessionStatusCode>("GetSessionStatusCode", 5, kTypeInt32, {val(kSessionID, "SessionID")}),
    command<&G::AbortSession>("AbortSession", 6, kTypeVoid, {val(kSessionID, "SessionID")}),
    command<&G::KillSession>("KillSession", 7, kTypeBool, {val(kSessionID, "SessionID")}),
    command<&G::quit>("quit", 8, kTypeVoid, {val(kTypeCInt, "exitcode")}),
    command<&G::qrun>("qrun", 2, kTypeVoid, {val(kSessionID, "SessionID"), ptr(kTypeChar, "Script")}),
    command<&G::qcmd>("qcmd", 9, kTypeVoid, {val(kSessionID, "SessionID"), ptr(kTypeChar, "ZKVCmds")}),
    command<&G::VerZKV>("VerZKV", 11, kTypeVoid, {ptr(kTypeVoid, "pBuf", "NULL"), val(kTypeSizeT, "bufSize", "0")}),
    command<&G::BuildDate>("BuildDate", 12, kTypeVoid,
                           {ptr(kTypeVoid, "pBuf", "NULL"), val(kTypeSizeT, "bufSize", "0")}),
    command<&G::BuildTime>("BuildTime", 13, kTypeVoid,
                           {ptr(kTypeVoid, "pBuf", "NULL"), val(kTypeSizeT, "bufSize", "0")}),
};

// The rows as the commands interface registers them (no help texts).
constexpr auto kCommandTable = [] {
  std::array<CommandTableEntry, std::size(kCommands)> rows{};
  std::size_t first = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandRow& c = kCommands[i];
    rows[i] = CommandTableEntry{c.name,
                                c.id,
                                "",
                                nullptr,
                                c.result.code,
                                c.resultKind,
                                c.resultPointerDepth,
                                c.parameterCount != 0 ? GeneratedPlugIn::kParameterRows<kCommands>.data() + first
                                                      : nullptr,
                                c.parameterCount,
                                nullptr};
    first += c.parameterCount;
  }
  return rows;
}();

const CommandRow* findCommandRow(std::uint32_t id) {
  for (const CommandRow& row : kCommands)
    if (row.id == id) return &row;
  return nullptr;
}

constexpr TypeTableEntry kTypes[] = {{"tSessionID", GlobalPlugIn::kTypeSessionID, kTypeUInt32}};

constexpr ConstantTableEntry kConstants[] = {
    {"IGNORE_ERROR", 0},
    {"ABORT_SCRIPT", 1},
    {"ABORT_OPERATION", 2},
    {"DEFAULT_ACTION", 3},
    {"WIN32", 1},
    {"LINUX", 2},
    {"DOS32", 3},
    {"BRIDGE_API_ROOT", 2},
    {"BRIDGE_API_ATA_PASS_THROUGH", 3},
    {"BRIDGE_API_SCSI_PASS_THROUGH", 4},
    {"BRIDGE_API_ATA_NATIVE_HBA", 5},
    {"BRIDGE_API_ATA_NATIVE_CHANNEL", 6},
    {"BRIDGE_API_SCSI_NATIVE_HBA", 7},
    {"BRIDGE_API_SCSI_NATIVE_CHANNEL", 8},
    {"BRIDGE_API_SCSI_TARNWELL_CHANNEL", 9},
    {"BRIDGE_API_SCSI_TARNWELL_HBA", 10},
    {"BRIDGE_API_SCSI_VOKHAL_ZOV", 11},
    {"BRIDGE_API_NATIVE_HBA", 12},
    {"BRIDGE_API_SCSI_VENDOR_API_HBA", 13},
    {"BRIDGE_API_SCSI_VENDOR_API_CHANNEL", 14},
    {"BRIDGE_API_SCSI_VENDOR_LSI_FUSION_MPI", 15},
};

constexpr CommandTableEntry kErrorHandlers[] = {
    {"EHAbort", 0, "", nullptr, kTypeEhCode, kKindScalar, 0, nullptr, 0, nullptr},
};

constexpr std::uint32_t kPlatformWin32 = 1;

}  // namespace

// ---------------------------------------------------------------------------------
// Argument elements

GlobalPlugIn::ArgumentSet::ArgumentSet(const std::vector<std::string>& list) : texts(list) {
  buffers.reserve(texts.size());
  elements.resize(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto length = static_cast<std::uint32_t>(
        std::min<std::size_t>(texts[i].size(), std::numeric_limits<std::uint32_t>::max()));
    auto buffer = std::make_unique<VarBuffer<char>>();
    // The text's terminating zero lies just behind the borrowed characters.
    buffer->attach(texts[i].data(), length, false);
    VariableEntry& element = elements[i];
    element.type = kTypeChar;
    element.kind = kKindBuffer;
    element.pointerDepth = 1;
    element.variable = buffer.get();
    element.dimensions = {length};
    buffers.push_back(std::move(buffer));
  }
}

void GlobalPlugIn::ArgumentSet::retire() {
  for (auto& buffer : buffers) buffer->attach(nullptr, 0, false);
}

// ---------------------------------------------------------------------------------
// Construction and initialisation

GlobalPlugIn::GlobalPlugIn() : PlugInBase("Global", "", 1, 0) {}

GlobalPlugIn::GlobalPlugIn(CPhysicalMemory* pool)
    : PlugInBase("Global", "", 1, 0), usePoolInstance_(false), pool_(pool) {}

GlobalPlugIn::~GlobalPlugIn() {
  // The map's entries point at the members below: empty it before they go.
  clearVariables();
  giveBackStorage(readBuffer_);
  giveBackStorage(writeBuffer_);
}

bool GlobalPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;

  getInterfaceContainer().addInterface(InterfaceGlobal::kInterfaceId, InterfaceGlobal::kInterfaceVersion,
                                       static_cast<InterfaceGlobal*>(this));
  InterfaceGlobal::setOuterInterface(&getInterfaceContainer());

  if (getMessageSink() != nullptr) context_ = RefCountPtr<Threadleton>();

  registerTypes(kTypes, static_cast<std::uint32_t>(std::size(kTypes)));

  if (usePoolInstance_) pool_ = CPhysicalMemory::instance();
  createVariables();
  registerVariables();

  reset();

  getCommandsInterface().registerTable(kCommandTable.data(), static_cast<std::uint32_t>(kCommandTable.size()));
  if (PlugInMediator* mediator = getMediator())
    mediator->registerCommandNames(getShortName(), getInterfaceFlag(), getCommandsInterface().getCommands());

  registerConstants2(kConstants, static_cast<std::uint32_t>(std::size(kConstants)));
  registerErrorHandlers(kErrorHandlers, static_cast<std::uint32_t>(std::size(kErrorHandlers)));
  return true;
}

void GlobalPlugIn::createVariables() {
  null_ = std::make_unique<VarIndirect<char>>(kTypeInt8);
  statusCode_ = std::make_unique<VarValueCallback<int>>(this, kVarStatusCode);
  argc_ = std::make_unique<VarValueCallback<unsigned int>>(this, kVarArgc);
  argv_ = std::make_unique<VarIndirectPtrVectorCallback<char>>(this, kVarArgv, 0, 2, kTypeChar);
  refBuf_ = std::make_unique<VarIndirect<char>>(kTypeChar);
  platform_ = std::make_unique<VarValue<unsigned int>>();
  platform_->setUInt(kPlatformWin32, 0);
  userInterface_ = std::make_unique<VarValue<unsigned int>>();
  userInterface_->setUInt(1, 0);
  provideStorage(readBuffer_, "ReadBuffer using PhysicalMemory\n");
  provideStorage(writeBuffer_, "WriteBuffer using PhysicalMemory\n");
  bufLen_ = std::make_unique<VarValueCallback<unsigned int>>(this, kVarBufLen);
  bufLen_->quietSetUInt(static_cast<std::uint32_t>(getConfig()->transferSize), 0);
  exitCode_ = std::make_unique<VarValue<int>>();
  exitCode_->setInt(1, 0);
  sessionVar_ = std::make_unique<VarBuffer<char>>();
  coe_ = std::make_unique<VarValue<unsigned int>>();
}

void GlobalPlugIn::registerVariables() {
  const VariableTableEntry rows[] = {
      {"NULL", kVarNull, kTypeInt8, kKindBuffer, 1, null_.get(), {}},
      {"statuscode", kVarStatusCode, kTypeInt32, kKindScalar, 0, statusCode_.get(), {}},
      {"argc", kVarArgc, kTypeInt32, kKindScalar, 0, argc_.get(), {}},
      {"argv", kVarArgv, kTypeChar, kKindPointer, 2, argv_.get(), {}},
      {"refbuf", kVarRefBuf, kTypeChar, kKindPointer, 1, refBuf_.get(), {}},
      {"platform", kVarPlatform, kTypeUInt32, kKindScalar, 0, platform_.get(), {}},
      {"userinterface", kVarUserInterface, kTypeUInt32, kKindScalar, 0, userInterface_.get(), {}},
      {"rbuf", kVarReadBuffer, kTypeUInt8, kKindBuffer, 1, readBuffer_.variable.get(), {}},
      {"wbuf", kVarWriteBuffer, kTypeUInt8, kKindBuffer, 1, writeBuffer_.variable.get(), {}},
      {"bufLen", kVarBufLen, kTypeSizeT, kKindScalar, 0, bufLen_.get(), {}},
      {"exitcode", kVarExitCode, kTypeInt32, kKindScalar, 0, exitCode_.get(), {}},
      {"sessionVar", kVarSessionVar, kTypeInt8, kKindBuffer, 1, sessionVar_.get(), {}},
      {"coe", kVarCoe, kTypeUInt32, kKindScalar, 0, coe_.get(), {}},
  };
  // The members own the objects; the map only lists them.
  for (const VariableTableEntry& row : rows) registerVariable(row, false);
}

void GlobalPlugIn::provideStorage(SessionBuffer& buffer, const char* physicalMessage) {
  const auto transferSize = static_cast<std::uint32_t>(getConfig()->transferSize);
  buffer.variable = std::make_unique<VarBuffer<unsigned char>>();
  buffer.source = BUFFER_SOURCE_NONE;
  buffer.chunk = nullptr;

  if (pool_ != nullptr) {
    pool_->setChunkSize(transferSize);  // the pool keeps the first size it is given
    void* address = nullptr;
    std::uint32_t size = 0;
    std::uint32_t kind = 0;
    const std::uint32_t result = pool_->takeChunk(address, size, kind);
    if (result > CPhysicalMemory::CHUNK_NEW_HEAP || address == nullptr) return;  // no storage, source 0
    buffer.chunk = address;
    // Never more than the chunk really holds, whatever size the pool was set to first.
    buffer.variable->attach(static_cast<unsigned char*>(address), std::min(transferSize, size), false);
    if (kind == CPhysicalMemory::kChunkPhysical) {
      buffer.source = BUFFER_SOURCE_PHYSICAL;
      printSessionMessage(physicalMessage, 0);
    } else {
      buffer.source = BUFFER_SOURCE_POOL_HEAP;
    }
    return;
  }

  try {
    buffer.variable->allocate(transferSize);
    buffer.source = BUFFER_SOURCE_OWN_HEAP;
  } catch (const VariantFailure&) {
    // No storage and source 0, as when the pool has none to give.
  }
}

void GlobalPlugIn::giveBackStorage(SessionBuffer& buffer) {
  if (buffer.variable) buffer.variable->attach(nullptr, 0, false);
  if (buffer.chunk != nullptr && pool_ != nullptr) pool_->giveBackChunk(buffer.chunk);
  buffer.chunk = nullptr;
}

VariableEntry* GlobalPlugIn::ownEntry(const char* name) {
  VariableEntry* entry = nullptr;
  return findVariable(name, entry, true) == PLUGIN_NO_ERROR ? entry : nullptr;
}

// ---------------------------------------------------------------------------------
// Session events and callback variables

void GlobalPlugIn::reset() {
  if (refBuf_) refBuf_->bind(ownEntry("NULL"), 0);
  if (statusCode_) statusCode_->quietSetInt(0, 0);
  reloadArguments();
}

std::uint32_t GlobalPlugIn::notify(std::uint32_t event) {
  if (event == kEventInterfaceChanged) {
    VariableEntry* target = nullptr;
    if (PlugInMediator* mediator = getMediator()) {
      target = mediator->findVariable("sbuf");
      if (target == nullptr) target = mediator->findVariable("rtfr");
    }
    if (target == nullptr) target = ownEntry("NULL");
    if (refBuf_) refBuf_->bind(target, 0);
    return PLUGIN_NO_ERROR;
  }
  if (event == kEventClearAll) {
    // Every script variable is gone: nothing can borrow the stale storage any more.
    retiredArguments_.clear();
    retiredSessionCopies_.clear();
  }
  return PLUGIN_COMMAND_NOT_FOUND;
}

void GlobalPlugIn::applyVariable(std::int32_t cookie) {
  if (cookie != kVarStatusCode || !statusCode_) return;
  int value = 0;
  statusCode_->quietGetInt(value, 0);
  if (context_) context_->setStatusCode(value);
}

void GlobalPlugIn::refreshVariable(std::int32_t cookie) {
  if (cookie != kVarArgv && cookie != kVarArgc) return;
  PlugInMediator* mediator = getMediator();
  if (mediator != nullptr && mediator->getArgumentsVersion() != argumentsVersion_) reloadArguments();
}

void GlobalPlugIn::reloadArguments() {
  if (PlugInMediator* mediator = getMediator()) mediator->getArgumentList(argumentList_);
  rebuildArguments();
  sessionVarEntry_ = ownEntry("sessionVar");
  nullEntry_ = ownEntry("NULL");
}

ePlugInError GlobalPlugIn::rebuildArguments() {
  PlugInMediator* mediator = getMediator();
  argumentsVersion_ = mediator != nullptr ? mediator->getArgumentsVersion() : 0;
  const auto count = static_cast<std::uint32_t>(
      std::min<std::size_t>(argumentList_.size(), std::numeric_limits<std::uint32_t>::max() / 4));
  if (argc_) argc_->quietSetUInt(count, 0);

  // The same texts keep their elements. Otherwise the old elements are retired, not
  // freed: a script pointer may still refer to them or borrow their characters.
  if (!arguments_ || arguments_->texts != argumentList_) {
    auto fresh = std::make_unique<ArgumentSet>(
        std::vector<std::string>(argumentList_.begin(), argumentList_.begin() + count));
    if (arguments_) {
      arguments_->retire();
      retiredArguments_.push_back(std::move(arguments_));
    }
    arguments_ = std::move(fresh);
  }

  VariableEntry* argvEntry = ownEntry("argv");
  if (argvEntry == nullptr || argvEntry->variable == nullptr || !argv_) return PLUGIN_ERROR;
  // Rebuilt in place: this may run inside a refresh of argv itself.
  argv_->resetSlots(count);
  for (std::uint32_t i = 0; i < count; ++i) argv_->bind(&arguments_->elements[i], i);
  return PLUGIN_NO_ERROR;
}

// ---------------------------------------------------------------------------------
// InterfaceGlobal

void GlobalPlugIn::getCoe(std::uint32_t& out) {
  unsigned int value = 0;
  if (coe_) coe_->getUInt(value, 0);
  out = value;
}

void GlobalPlugIn::getReadBufferSource(std::int32_t& out) { out = readBuffer_.source; }

void GlobalPlugIn::getWriteBufferSource(std::int32_t& out) { out = writeBuffer_.source; }

// ---------------------------------------------------------------------------------
// Commands

ePlugInError GlobalPlugIn::execute(const PlugInCallRecord& record) {
  if (getMessageSink() == nullptr) return PLUGIN_COMMAND_NOT_EXECUTED;
  const CommandRow* row = findCommandRow(record.commandId);
  if (row == nullptr) return PLUGIN_NO_ERROR;
  try {
    return row->invoke(*this, stack());
  } catch (ePlugInError code) {
    return code;
  } catch (eVariantErrors) {
    return PLUGIN_ERROR;
  }
}

std::uint32_t GlobalPlugIn::GetSessionID() { return getMessageSink()->sessionId(); }

std::uint32_t GlobalPlugIn::Spawn() { return getMessageSink()->newSession(); }

VariableReference GlobalPlugIn::GetSessionVar(std::uint32_t session, TextArgument variableName) {
  if (!variableName.present) return nullReference();
  std::vector<std::uint8_t> data;
  std::uint32_t byteSize = 0;
  if (!getMessageSink()->queryVariable(session, variableName.text, data, byteSize)) return nullReference();
  if (sessionVarEntry_ == nullptr || !keepSessionCopy(data, byteSize)) return nullReference();
  return VariableReference{sessionVarEntry_, 0};
}

bool GlobalPlugIn::keepSessionCopy(const std::vector<std::uint8_t>& data, std::uint32_t byteSize) {
  const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(byteSize, data.size()));
  if (bytes > sessionCopyCapacity_) {
    // Growing at least twofold bounds what the kept blocks add up to.
    const std::uint64_t grown = std::max<std::uint64_t>(bytes, std::uint64_t{2} * sessionCopyCapacity_);
    const auto capacity = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(grown, std::numeric_limits<std::uint32_t>::max()));
    std::unique_ptr<char[]> block;
    try {
      block = std::make_unique_for_overwrite<char[]>(capacity);
      if (sessionCopy_) retiredSessionCopies_.push_back(std::move(sessionCopy_));
    } catch (const std::bad_alloc&) {
      return false;
    }
    sessionCopy_ = std::move(block);
    sessionCopyCapacity_ = capacity;
  }
  // A block in use is overwritten, never freed: a script view may still borrow it.
  if (bytes != 0) std::memcpy(sessionCopy_.get(), data.data(), bytes);
  sessionVar_->attach(sessionCopy_.get(), bytes, false);
  return true;
}

std::uint32_t GlobalPlugIn::IsSessionRunning(std::uint32_t session) {
  return getMessageSink()->isSessionBusy(session) ? 1 : 0;
}

void GlobalPlugIn::FocusSession(std::uint32_t session) { getMessageSink()->selectSessionRow(session); }

std::int32_t GlobalPlugIn::GetSessionStatusCode(std::uint32_t session) {
  return getMessageSink()->sessionContextValue(session);
}

void GlobalPlugIn::AbortSession(std::uint32_t session) { getMessageSink()->abortSession(session); }

bool GlobalPlugIn::KillSession(std::uint32_t session) { return getMessageSink()->closeSession(session); }

GlobalPlugIn::SessionEnd GlobalPlugIn::quit(std::int32_t exitCode) {
  getMessageSink()->quit(exitCode);
  return {};
}

void GlobalPlugIn::qrun(std::uint32_t session, TextArgument script) {
  if (!script.present) throw PLUGIN_ILLEGAL_PARAMETER;
  // A line break would end the quoted word before its closing quote.
  if (script.text.find_first_of("\r\n") != std::string::npos) throw PLUGIN_ILLEGAL_PARAMETER;
  getMessageSink()->runScriptInSession(session, quoteRunWord(script.text));
}

void GlobalPlugIn::qcmd(std::uint32_t session, TextArgument commands) {
  if (!commands.present) throw PLUGIN_ILLEGAL_PARAMETER;
  getMessageSink()->executeInSession(session, commands.text);
}

void GlobalPlugIn::VerZKV(BufferArgument buffer, std::uint32_t bufSize) {
  deliverText(ZKVVersion::versionText(), buffer, bufSize);
}

void GlobalPlugIn::BuildDate(BufferArgument buffer, std::uint32_t bufSize) {
  deliverText(ZKVVersion::buildDate(), buffer, bufSize);
}

void GlobalPlugIn::BuildTime(BufferArgument buffer, std::uint32_t bufSize) {
  deliverText(ZKVVersion::buildTime(), buffer, bufSize);
}

void GlobalPlugIn::deliverText(const std::string& text, const BufferArgument& buffer, std::uint32_t bufSize) {
  // The stack's checked pop reports a reference to no variable as 4 and a buffer
  // shorter than bufSize as 3; mapVMError makes them 3 and 12.
  if (buffer.error != 0) throw mapVMError(static_cast<eVMError>(buffer.error));
  if (bufSize > buffer.bytes) throw mapVMError(static_cast<eVMError>(VARIANT_BOUNDARY));

  if (buffer.data != nullptr && bufSize != 0) {
    // strncpy: at most bufSize bytes, zero-filled behind a shorter text, no
    // terminating zero when the text fills them.
    const std::span out(static_cast<char*>(buffer.data), bufSize);
    const std::size_t n = std::min<std::size_t>(text.size(), out.size());
    std::copy_n(text.begin(), n, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), '\0');
    return;
  }
  printSessionMessage(text, 1);
  printSessionMessage("\n", 1);
}

std::string GlobalPlugIn::quoteRunWord(const std::string& word) {
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}
