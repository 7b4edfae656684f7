/*
 * Gives scripts the session commands, the platform and version information, the constants and the
 * shared variables such as argc, argv, statuscode and the read and write buffers. One compile-time
 * table ties each script name to a member: init creates the variables, registers them from the
 * table, fills them through reset and then registers the commands, while execute dispatches calls
 * through the same table. Session commands are passed on to the message sink. Memory that script
 * pointers may still borrow, such as replaced argument sets and outgrown session copies, is parked
 * in retired lists until the clear-all event.
 */
#include "PlugIns/Global/GlobalPlugIn.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <span>
#include <utility>

#include "QyrDIF/CPhysicalMemory.h"
#include "QyrDIF/QyrDIFCodes.h"
#include "config/ConsoleConfig.h"
#include "PlugIns/framework/CommandTable.h"
#include "engine/MessageManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/VirtualMachineStack.h"

// ---------------------------------------------------------------------------------
// Version record

namespace ZKVVersion {

// The chain starts from a std::string so that each + appends text; two bare literals could not be
// joined this way.
std::string versionText() {
  return std::string("ZKVv ") + kMajor + "." + kMinor + "." + kBuild + " " + kSuffix;
}

// The compiler fills in __DATE__ and __TIME__ when it translates this source file, so both texts
// date this file's last compilation, not that of the whole program.
const char* buildDate() { return __DATE__; }
const char* buildTime() { return __TIME__; }

}  // namespace ZKVVersion

using namespace CommandTable;

namespace {

// What a plug-in command answers to end the session; the virtual machine ends the
// script quietly on it.
constexpr ePlugInError kEndSession = static_cast<ePlugInError>(1);

// Pairs the named session type with its 32-bit unsigned base, matching the std::uint32_t session
// parameters of the command methods. kTypes registers the same pair under the name tSessionID, so
// the two must stay in step.
constexpr ScriptType kSessionID{GlobalPlugIn::kTypeSessionID, kTypeUInt32};

using G = GlobalPlugIn;

constexpr TypeTableEntry kTypes[] = {{"tSessionID", GlobalPlugIn::kTypeSessionID, kTypeUInt32}};

constexpr ConstantTableEntry kConstants[] = {
    ZKV_CONSTANTS(IGNORE_ERROR, ABORT_SCRIPT, ABORT_OPERATION, DEFAULT_ACTION),
    constant("WIN32", 1),
    constant("LINUX", 2),
    constant("DOS32", 3),
    ZKV_CONSTANTS(QyrDIF::BRIDGE_API_ROOT, QyrDIF::BRIDGE_API_ATA_PASS_THROUGH, QyrDIF::BRIDGE_API_SCSI_PASS_THROUGH,
                  QyrDIF::BRIDGE_API_ATA_NATIVE_HBA, QyrDIF::BRIDGE_API_ATA_NATIVE_CHANNEL,
                  QyrDIF::BRIDGE_API_SCSI_NATIVE_HBA, QyrDIF::BRIDGE_API_SCSI_NATIVE_CHANNEL,
                  QyrDIF::BRIDGE_API_SCSI_TARNWELL_CHANNEL, QyrDIF::BRIDGE_API_SCSI_TARNWELL_HBA,
                  QyrDIF::BRIDGE_API_SCSI_VOKHAL_ZOV, QyrDIF::BRIDGE_API_NATIVE_HBA,
                  QyrDIF::BRIDGE_API_SCSI_VENDOR_API_HBA, QyrDIF::BRIDGE_API_SCSI_VENDOR_API_CHANNEL,
                  QyrDIF::BRIDGE_API_SCSI_VENDOR_LSI_FUSION_MPI),
};

// Must equal the script constant WIN32 above, because the platform variable is set to this value
// and scripts compare the two.
constexpr std::uint32_t kPlatformWin32 = 1;

}  // namespace

// The commands in registration order (no help texts, an id without a row answers
// 0), the EHAbort prototype and the variables, which the members own.
struct GlobalPlugIn::Rows {
  // The buffer variables sit inside a SessionBuffer, where a plain member pointer cannot reach
  // them, so the table takes these accessors instead. The raw pointer lends the variable; the
  // SessionBuffer keeps ownership.
  static VarBuffer<unsigned char>* readBuffer(G& plugIn) { return plugIn.readBuffer_.variable.get(); }
  static VarBuffer<unsigned char>* writeBuffer(G& plugIn) { return plugIn.writeBuffer_.variable.get(); }

  // Ids are set explicitly and do not follow row order: qrun has id 2 but stands after quit with
  // id 8. Moving a row therefore keeps its id. The kVar ids of statuscode, argc, argv and bufLen
  // are also given to their callback variables in createVariables, so both places must use the
  // same constant. The default bufSize of 0 on the three text commands selects printing in
  // deliverText.
  static constexpr auto kTable = table<G>(Style{.unknownId = PLUGIN_NO_ERROR}, {
      command<&G::GetSessionID>("GetSessionID", kSessionID).id(0),
      command<&G::Spawn>("Spawn", kSessionID).id(1),
      command<&G::GetSessionVar>("GetSessionVar", kTypeInt8,
                                 {val(kSessionID, "SessionID"), ptr(kTypeInt8, "VariableName")})
          .id(10),
      command<&G::IsSessionRunning>("IsSessionRunning", kTypeUInt32, {val(kSessionID, "SessionID")}).id(3),
      command<&G::FocusSession>("FocusSession", kTypeVoid, {val(kSessionID, "SessionID")}).id(4),
      command<&G::GetSessionStatusCode>("GetSessionStatusCode", kTypeInt32, {val(kSessionID, "SessionID")}).id(5),
      command<&G::AbortSession>("AbortSession", kTypeVoid, {val(kSessionID, "SessionID")}).id(6),
      command<&G::KillSession>("KillSession", kTypeBool, {val(kSessionID, "SessionID")}).id(7),
      command<&G::quit>("quit", kTypeVoid, {val(kTypeCInt, "exitcode")}).id(8),
      command<&G::qrun>("qrun", kTypeVoid, {val(kSessionID, "SessionID"), ptr(kTypeChar, "Script")}).id(2),
      command<&G::qcmd>("qcmd", kTypeVoid, {val(kSessionID, "SessionID"), ptr(kTypeChar, "ZKVCmds")}).id(9),
      command<&G::VerZKV>("VerZKV", kTypeVoid, {ptr(kTypeVoid, "pBuf", "NULL"), val(kTypeSizeT, "bufSize", "0")})
          .id(11),
      command<&G::BuildDate>("BuildDate", kTypeVoid, {ptr(kTypeVoid, "pBuf", "NULL"), val(kTypeSizeT, "bufSize", "0")})
          .id(12),
      command<&G::BuildTime>("BuildTime", kTypeVoid, {ptr(kTypeVoid, "pBuf", "NULL"), val(kTypeSizeT, "bufSize", "0")})
          .id(13),
      handler("EHAbort"),
      variable<&G::null_>("NULL", kTypeInt8, kKindBuffer).id(kVarNull),
      variable<&G::statusCode_>("statuscode", kTypeInt32).id(kVarStatusCode),
      variable<&G::argc_>("argc", kTypeInt32).id(kVarArgc),
      variable<&G::argv_>("argv", kTypeChar, kKindPointerArray, 2).id(kVarArgv),
      variable<&G::refBuf_>("refbuf", kTypeChar, kKindPointer).id(kVarRefBuf),
      variable<&G::platform_>("platform", kTypeUInt32).id(kVarPlatform),
      variable<&G::userInterface_>("userinterface", kTypeUInt32).id(kVarUserInterface),
      variable<&readBuffer>("rbuf", kTypeUInt8, kKindBuffer).id(kVarReadBuffer),
      variable<&writeBuffer>("wbuf", kTypeUInt8, kKindBuffer).id(kVarWriteBuffer),
      variable<&G::bufLen_>("bufLen", kTypeSizeT).id(kVarBufLen),
      variable<&G::exitCode_>("exitcode", kTypeInt32).id(kVarExitCode),
      variable<&G::sessionVar_>("sessionVar", kTypeInt8, kKindBuffer).id(kVarSessionVar),
      variable<&G::coe_>("coe", kTypeUInt32).id(kVarCoe),
  });
};

// ---------------------------------------------------------------------------------
// Argument elements

GlobalPlugIn::ArgumentSet::ArgumentSet(const std::vector<std::string>& list) : texts(list) {
  // The elements get their final number here, since rebuildArguments binds argv to their addresses
  // and a later reallocation would leave those pointers dangling.
  buffers.reserve(texts.size());
  storage.reserve(texts.size());
  elements.resize(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The cap is one below the 32-bit maximum so that length + 1, the size with the terminating
    // zero, still fits: at most 4294967294 characters and 4294967295 bytes.
    const auto length = static_cast<std::uint32_t>(
        std::min<std::size_t>(texts[i].size(), std::numeric_limits<std::uint32_t>::max() - 1));
    // The element covers the characters and their terminating zero, so that the
    // string commands find the end of the text within the element's bounds.
    auto characters = std::make_unique<char[]>(std::size_t{length} + 1);
    std::memcpy(characters.get(), texts[i].data(), length);
    characters[length] = '\0';
    auto buffer = std::make_unique<VarBuffer<char>>();
    buffer->attach(characters.get(), length + 1, false);
    // Moving the unique_ptr leaves the heap block where it is, so the address attached just before
    // stays valid while the set owns the block.
    storage.push_back(std::move(characters));
    VariableEntry& element = elements[i];
    element.type = kTypeChar;
    element.kind = kKindBuffer;
    element.pointerDepth = 1;
    element.variable = buffer.get();
    // The dimension leaves out the terminating zero, although the attached buffer includes it: for
    // "abc" the dimension is 3 and the buffer holds 4 bytes.
    element.dimensions = {length};
    buffers.push_back(std::move(buffer));
  }
}

// Detaches the buffers but keeps the elements and the character blocks alive. A script pointer to
// an old element then finds a variable without storage, and a view that borrowed the characters
// still points at existing memory.
void GlobalPlugIn::ArgumentSet::retire() {
  for (auto& buffer : buffers) buffer->attach(nullptr, 0, false);
}

// ---------------------------------------------------------------------------------
// Construction and initialisation

GlobalPlugIn::GlobalPlugIn() : PlugInBase("Global", "", 1, 0) {}

// Clearing usePoolInstance_ makes init keep the pool passed in instead of fetching the shared
// instance. A null pool is allowed and makes provideStorage allocate from the heap. The pool is
// not owned here and must outlive this object, whose destructor gives chunks back to it.
GlobalPlugIn::GlobalPlugIn(CPhysicalMemory* pool)
    : PlugInBase("Global", "", 1, 0), usePoolInstance_(false), pool_(pool) {}

GlobalPlugIn::~GlobalPlugIn() {
  // The map's entries point at the members below: empty it before they go.
  clearVariables();
  giveBackStorage(readBuffer_);
  giveBackStorage(writeBuffer_);
}

// The order of steps matters: the pool is chosen before createVariables draws chunks from it, the
// variables exist before the table registers them, and reset runs after that because it looks up
// entries by name. If the base class refuses the record, nothing below is set up.
bool GlobalPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;

  getInterfaceContainer().addInterface(InterfaceGlobal::kInterfaceId, InterfaceGlobal::kInterfaceVersion,
                                       static_cast<InterfaceGlobal*>(this));
  InterfaceGlobal::setOuterInterface(&getInterfaceContainer());

  if (getMessageSink() != nullptr) context_ = RefCountPtr<Threadleton>();

  registerTypes(kTypes, static_cast<std::uint32_t>(std::size(kTypes)));

  if (usePoolInstance_) pool_ = CPhysicalMemory::instance();
  createVariables();
  CommandTable::registerVariables<Rows::kTable>(*this);

  reset();

  CommandTable::registerCommands<Rows::kTable>(*this);

  registerConstants2(kConstants, static_cast<std::uint32_t>(std::size(kConstants)));
  return true;
}

// Creates the objects behind the table's variable rows. The callback variables receive this object
// and their kVar id, the value that applyVariable and refreshVariable compare with their cookie.
// bufLen starts at the configured transfer size, which also sets the size asked for both buffers.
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

// Creates the variable object first, so the table has something to register even when no storage
// can be had. The source then records where the storage came from, and BUFFER_SOURCE_NONE remains
// if every attempt below fails.
void GlobalPlugIn::provideStorage(SessionBuffer& buffer, const char* physicalMessage) {
  const auto transferSize = static_cast<std::uint32_t>(getConfig()->transferSize);
  buffer.variable = std::make_unique<VarBuffer<unsigned char>>();
  buffer.source = BUFFER_SOURCE_NONE;
  buffer.chunk = nullptr;

  // With a pool present, the pool is the only source: when it has no chunk to give, the buffer
  // stays without storage and the heap allocation further down is not tried.
  if (pool_ != nullptr) {
    pool_->setChunkSize(transferSize);  // the pool keeps the first size it is given
    void* address = nullptr;
    std::uint32_t size = 0;
    std::uint32_t kind = 0;
    const std::uint32_t result = pool_->takeChunk(address, size, kind);
    if (result > CPhysicalMemory::CHUNK_NEW_HEAP || address == nullptr) return;  // no storage, source 0
    // Remembering the chunk lets giveBackStorage return it later. With a transfer size of 65536
    // and a chunk of 32768 bytes, the variable gets 32768.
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

  // The source is set only after allocate succeeds, so a VariantFailure leaves it at
  // BUFFER_SOURCE_NONE and init carries on without this buffer.
  try {
    buffer.variable->allocate(transferSize);
    buffer.source = BUFFER_SOURCE_OWN_HEAP;
  } catch (const VariantFailure&) {
    // No storage and source 0, as when the pool has none to give.
  }
}

// The variable lets go of the memory before the pool takes the chunk back, so it never points at a
// returned chunk. Chunk is null for heap storage, which skips the pool, and is cleared at the end
// so that a second call cannot return it twice.
void GlobalPlugIn::giveBackStorage(SessionBuffer& buffer) {
  if (buffer.variable) buffer.variable->attach(nullptr, 0, false);
  if (buffer.chunk != nullptr && pool_ != nullptr) pool_->giveBackChunk(buffer.chunk);
  buffer.chunk = nullptr;
}

// Turns a failed lookup into a null pointer, so callers must be ready for null, for instance
// before the variables are registered.
VariableEntry* GlobalPlugIn::ownEntry(const char* name) {
  VariableEntry* entry = nullptr;
  return findVariable(name, entry, true) == PLUGIN_NO_ERROR ? entry : nullptr;
}

// ---------------------------------------------------------------------------------
// Session events and callback variables

void GlobalPlugIn::reset() {
  // Puts refbuf back on the NULL variable, undoing any binding made by notify. The pointer checks
  // here let reset run before createVariables has made the variables.
  if (refBuf_) refBuf_->bind(ownEntry("NULL"), 0);
  if (statusCode_) statusCode_->quietSetInt(0, 0);
  reloadArguments();
}

std::uint32_t GlobalPlugIn::notify(std::uint32_t event) {
  // After an interface change refbuf is bound to the first match of sbuf, then rtfr, then this
  // plug-in's own NULL.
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
    // Only retired blocks are dropped; the current argument set and session copy stay in use. The
    // event then still answers PLUGIN_COMMAND_NOT_FOUND, as does any event other than the
    // interface change.
    retiredSessionCopies_.clear();
  }
  return PLUGIN_COMMAND_NOT_FOUND;
}

// Copies a new statuscode into the session context. Other cookies are ignored, and without a
// context, which init sets up only when there is a message sink, the value stays in the variable
// alone.
void GlobalPlugIn::applyVariable(std::int32_t cookie) {
  if (cookie != kVarStatusCode || !statusCode_) return;
  int value = 0;
  statusCode_->quietGetInt(value, 0);
  if (context_) context_->setStatusCode(value);
}

// Compares version numbers so that the list is fetched again only when it has changed. Either argc
// or argv triggers the reload, and both are rebuilt together so that the count matches the slots.
void GlobalPlugIn::refreshVariable(std::int32_t cookie) {
  if (cookie != kVarArgv && cookie != kVarArgc) return;
  PlugInMediator* mediator = getMediator();
  if (mediator != nullptr && mediator->getArgumentsVersion() != argumentsVersion_) reloadArguments();
}

// Without a mediator the previous list is kept and rebuilt. The entry pointers are looked up again
// as well; GetSessionVar depends on sessionVarEntry_ and returns a null reference while it is
// null.
void GlobalPlugIn::reloadArguments() {
  if (PlugInMediator* mediator = getMediator()) mediator->getArgumentList(argumentList_);
  rebuildArguments();
  sessionVarEntry_ = ownEntry("sessionVar");
  nullEntry_ = ownEntry("NULL");
}

ePlugInError GlobalPlugIn::rebuildArguments() {
  PlugInMediator* mediator = getMediator();
  // Stored before anything can fail below, so after an error refreshVariable does not try again
  // until the mediator reports another version.
  argumentsVersion_ = mediator != nullptr ? mediator->getArgumentsVersion() : 0;
  const auto count = static_cast<std::uint32_t>(
      std::min<std::size_t>(argumentList_.size(), std::numeric_limits<std::uint32_t>::max() / 4));
  if (argc_) argc_->quietSetUInt(count, 0);

  // The same texts keep their elements. Otherwise the old elements are retired, not
  // freed: a script pointer may still refer to them or borrow their characters.
  if (!arguments_ || arguments_->texts != argumentList_) {
    // The new set is complete before the old one is touched, so if memory runs out here,
    // arguments_ still holds its working set.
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
  // Slot i points at element i of the current set, so two arguments fill slots 0 and 1. The set
  // was built from count texts, which keeps the index within its elements.
  for (std::uint32_t i = 0; i < count; ++i) argv_->bind(&arguments_->elements[i], i);
  return PLUGIN_NO_ERROR;
}

// ---------------------------------------------------------------------------------
// InterfaceGlobal

void GlobalPlugIn::getCoe(std::uint32_t& out) {
  // Starting from 0 gives the caller a defined result even before the coe variable exists.
  unsigned int value = 0;
  if (coe_) coe_->getUInt(value, 0);
  out = value;
}

void GlobalPlugIn::getReadBufferSource(std::int32_t& out) { out = readBuffer_.source; }

void GlobalPlugIn::getWriteBufferSource(std::int32_t& out) { out = writeBuffer_.source; }

// ---------------------------------------------------------------------------------
// Commands

ePlugInError GlobalPlugIn::execute(const PlugInCallRecord& record) {
  // The command methods use getMessageSink() without a null check and rely on this test, so a call
  // that bypasses execute must make sure of the sink itself.
  if (getMessageSink() == nullptr) return PLUGIN_COMMAND_NOT_EXECUTED;
  return CommandTable::dispatch<Rows::kTable>(*this, record);
}

std::uint32_t GlobalPlugIn::GetSessionID() { return getMessageSink()->sessionId(); }

std::uint32_t GlobalPlugIn::Spawn() { return getMessageSink()->newSession(); }

// Copies another session's variable into sessionVar and returns a reference to it. Successive
// calls share that one variable, so a later call changes what an earlier reference shows. A
// missing name, a failed query or a failed copy gives a null reference.
Reference GlobalPlugIn::GetSessionVar(std::uint32_t session, CommandTable::Text variableName) {
  if (!variableName.present) return nullReference();
  std::vector<std::uint8_t> data;
  std::uint32_t byteSize = 0;
  if (!getMessageSink()->queryVariable(session, std::string(variableName.text), data, byteSize))
    return nullReference();
  if (sessionVarEntry_ == nullptr || !keepSessionCopy(data, byteSize)) return nullReference();
  return Reference{sessionVarEntry_, 0};
}

bool GlobalPlugIn::keepSessionCopy(const std::vector<std::uint8_t>& data, std::uint32_t byteSize) {
  // Trusts neither size alone: a reported size of 10 with 6 bytes of data copies 6, so memcpy
  // cannot read past the vector.
  const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(byteSize, data.size()));
  if (bytes > sessionCopyCapacity_) {
    // Growing at least twofold bounds what the kept blocks add up to.
    const std::uint64_t grown = std::max<std::uint64_t>(bytes, std::uint64_t{2} * sessionCopyCapacity_);
    // With a capacity of 100, a need for 120 bytes gives a block of 200, while a need for 500
    // gives 500. Doubling is done in 64 bits and then capped, so it cannot wrap around.
    const auto capacity = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(grown, std::numeric_limits<std::uint32_t>::max()));
    std::unique_ptr<char[]> block;
    try {
      block = std::make_unique_for_overwrite<char[]>(capacity);
      // This push can also run out of memory, so it sits inside the try. In that case the vector
      // leaves sessionCopy_ in place, and the old block and its capacity still belong together.
      if (sessionCopy_) retiredSessionCopies_.push_back(std::move(sessionCopy_));
    } catch (const std::bad_alloc&) {
      return false;
    }
    sessionCopy_ = std::move(block);
    sessionCopyCapacity_ = capacity;
  }
  // A block in use is overwritten, never freed: a script view may still borrow it.
  if (bytes != 0) std::memcpy(sessionCopy_.get(), data.data(), bytes);
  // Attached on every call, since the length can change even when the block does not. For an empty
  // value the length is 0, and the pointer may be null if no block was ever needed.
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

// The answer is what makes the virtual machine end the script; the sink only receives the exit
// code.
ePlugInError GlobalPlugIn::quit(std::int32_t exitCode) {
  getMessageSink()->quit(exitCode);
  return kEndSession;
}

void GlobalPlugIn::qrun(std::uint32_t session, CommandTable::Text script) {
  if (!script.present) throw PLUGIN_ILLEGAL_PARAMETER;
  // A line break would end the quoted word before its closing quote.
  if (script.text.find_first_of("\r\n") != std::string::npos) throw PLUGIN_ILLEGAL_PARAMETER;
  getMessageSink()->runScriptInSession(session, quoteRunWord(std::string(script.text)));
}

// Unlike qrun, this hands the text over unchanged, so quotes, backslashes and line breaks reach
// the sink as the script wrote them. An empty text is accepted; only an absent one is refused.
void GlobalPlugIn::qcmd(std::uint32_t session, CommandTable::Text commands) {
  if (!commands.present) throw PLUGIN_ILLEGAL_PARAMETER;
  getMessageSink()->executeInSession(session, std::string(commands.text));
}

void GlobalPlugIn::VerZKV(Reference buffer, std::uint32_t bufSize) {
  deliverText(ZKVVersion::versionText(), buffer, bufSize);
}

void GlobalPlugIn::BuildDate(Reference buffer, std::uint32_t bufSize) {
  deliverText(ZKVVersion::buildDate(), buffer, bufSize);
}

void GlobalPlugIn::BuildTime(Reference buffer, std::uint32_t bufSize) {
  deliverText(ZKVVersion::buildTime(), buffer, bufSize);
}

// Shared by VerZKV, BuildDate and BuildTime: copies the text into the caller's buffer or, without
// data or with a size of 0, prints it as a session message followed by a line break. Both checks
// come before that choice, so a size beyond the buffer is an error even when there is no data to
// write to.
void GlobalPlugIn::deliverText(const std::string& text, const Reference& buffer, std::uint32_t bufSize) {
  // The stack's checked pop reports a reference to no variable as 4 and a buffer
  // shorter than bufSize as 3; mapVMError makes them 3 and 12.
  const ReferencedBytes bytes = buffer.bytes();
  if (!bytes.named) throw mapVMError(static_cast<eVMError>(VARIANT_INDIRECT_REFERENCE));
  if (bufSize > bytes.size) throw mapVMError(static_cast<eVMError>(VARIANT_BOUNDARY));

  if (bytes.data != nullptr && bufSize != 0) {
    // strncpy: at most bufSize bytes, zero-filled behind a shorter text, no
    // terminating zero when the text fills them.
    const std::span out(reinterpret_cast<char*>(bytes.data), bufSize);
    // A text of 8 characters in a bufSize of 12 gives 8 characters and 4 zeros; with a bufSize of
    // 5 it gives the first 5 characters and no zero.
    const std::size_t n = std::min<std::size_t>(text.size(), out.size());
    std::copy_n(text.begin(), n, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), '\0');
    return;
  }
  printSessionMessage(text, 1);
  printSessionMessage("\n", 1);
}

// Wraps the word in double quotes and puts a backslash before each inner quote or backslash, so
// that neither can be taken for the closing quote or an escape: a\b becomes "a\\b", and an empty
// word becomes "". Line breaks pass through unchanged, which is why qrun rejects them beforehand.
std::string GlobalPlugIn::quoteRunWord(const std::string& word) {
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}
