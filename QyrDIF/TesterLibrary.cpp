/*
 * Holds the process-wide tester library with its two siblings, and translates between SCSI
 * requests and the byte records these libraries take. The load functions and most getters first
 * compare the installed modules with those the libraries came from and drop stale ones. Loading
 * also picks a request layout from the product version, and the request encoders place their
 * fields by the layout of the view they are given. A library must be loaded before a getter can
 * return it, while the encoders and decoders touch no shared state.
 */
#include "QyrDIF/TesterLibrary.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/IoClock.h"
#include "platform/IoPool.h"

namespace QyrDIF {

namespace {

// The process-wide state; its destruction at exit unloads the libraries. The
// libraries come from the modules installed when they were loaded: when other
// modules are installed (a test's new lab), the old libraries are let go first.
struct TesterState {
  // Guards all the fields below. It is never held while ZOVTermLibrary runs.
  std::mutex mutex;
  std::shared_ptr<platform::TesterModules> modules;  // those the libraries came from
  std::shared_ptr<platform::TesterLibrary> library;
  // Unknown without a library, and also with a loaded one whose version is not recognised.
  TesterLayout layout = TesterLayout::Unknown;
  std::shared_ptr<platform::TesterSiblingLibrary> lp, lsi;

  // Statics are destroyed in reverse order of finished construction, so those first built inside
  // this constructor are still there when the destructor terminates the library.
  TesterState() {
    // What the library runs on outlives this state at exit.
    platform::ioClock();
    platform::IoPool::instance();
  }
  ~TesterState() { unload(); }

  // The library to terminate, taken out (the lock held).
  std::shared_ptr<platform::TesterLibrary> takeAll() {
    // The exchange leaves null behind, so only one caller receives the library and terminates it.
    // That caller must do so after letting go of the lock.
    std::shared_ptr<platform::TesterLibrary> loaded = std::exchange(library, nullptr);
    layout = TesterLayout::Unknown;
    lp.reset();
    lsi.reset();
    modules.reset();
    return loaded;
  }

  // Termination happens after the inner block has released the lock, so other threads do not wait
  // for it. A repeated call finds null and does nothing.
  void unload() {
    std::shared_ptr<platform::TesterLibrary> loaded;
    {
      std::lock_guard lock(mutex);
      loaded = takeAll();
    }
    if (loaded) loaded->ZOVTermLibrary();
  }

  // Drops what came from modules no longer installed; answers the installed ones.
  std::shared_ptr<platform::TesterModules> sync(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<platform::TesterModules> current = platform::installedTesterModules();
    // Compares identity, not content. With no modules installed current is null, and whatever was
    // loaded is dropped.
    if (current != modules) {
      std::shared_ptr<platform::TesterLibrary> stale = takeAll();
      modules = current;
      if (stale) {
        // The new modules are already recorded, so another thread syncing in this gap does not
        // drop them again. Because the lock is let go here, callers must read the state after sync
        // and not carry values over from before.
        lock.unlock();
        stale->ZOVTermLibrary();
        lock.lock();
      }
    }
    return current;
  }
};

TesterState& state() {
  // Built on first use, which the language makes safe between threads.
  static TesterState instance;
  return instance;
}

// The member pointer names the slot without touching the state before the lock is held. A failed
// load leaves the slot null, so the next call tries again.
bool loadSibling(std::shared_ptr<platform::TesterSiblingLibrary> TesterState::*slotOf, platform::TesterSibling which) {
  TesterState& s = state();
  std::unique_lock lock(s.mutex);
  const std::shared_ptr<platform::TesterModules> modules = s.sync(lock);
  std::shared_ptr<platform::TesterSiblingLibrary>& slot = s.*slotOf;
  if (slot) return true;
  if (!modules) return false;
  slot = modules->loadSibling(which);
  return slot != nullptr;
}

// The parts of a sibling request every operation has.
void siblingHeader(std::span<std::uint8_t> out, std::uint8_t operation, std::uint32_t adapter, std::uint8_t target) {
  // Fields an operation does not set go out as zero. The size field is the length of the span, so
  // callers must pass exactly one whole request.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  zov::writeField(out, zov::kSiblingOperation, operation);
  zov::writeField(out, zov::kSiblingSize, static_cast<std::uint32_t>(out.size()));
  zov::writeField(out, zov::kSiblingAdapter, adapter);
  zov::writeField(out, zov::kSiblingTarget, target);
}

// The tail of sense bytes and filler every request carries.
void fillSenseAndTail(const zov::RequestView& out) {
  // Must run after the request has been zeroed, or the pattern would be wiped out.
  const std::span<std::uint8_t> sense = out.view(out.layout().sense);
  std::fill(sense.begin(), sense.end(), std::uint8_t{0xCC});
  out.write(out.layout().tail2, 0xCCCC);
  out.write(out.layout().tail1, 0xCC);
}

}  // namespace

// Null for Unknown, which callers must test before building a request. The result points to a
// constant and is not owned.
const zov::Layout* layoutOf(TesterLayout layout) {
  switch (layout) {
    case TesterLayout::A: return &zov::kLayoutA;
    case TesterLayout::B: return &zov::kLayoutB;
    case TesterLayout::Unknown: break;
  }
  return nullptr;
}

TesterLayout layoutOfVersion(const platform::TesterFileVersion& version) {
  if (version.major != 4 || version.minor != 1 || version.build != 0) return TesterLayout::Unknown;
  if (version.revision == 0) return TesterLayout::A;
  if (version.revision == 1) return TesterLayout::B;
  return TesterLayout::Unknown;
}

// True means loaded and initialised, not that requests can be built: an unrecognised version still
// answers true but leaves the layout Unknown. The lock stays held through the initialisation, so
// two threads cannot both run it.
bool loadTesterLibrary() {
  TesterState& s = state();
  std::unique_lock lock(s.mutex);
  const std::shared_ptr<platform::TesterModules> modules = s.sync(lock);
  if (s.library) return true;
  if (!modules) return false;
  std::shared_ptr<platform::TesterLibrary> library = modules->loadTesterLibrary();
  if (!library || library->ZOVInitLibrary() != 1) return false;
  // Stored only after the initialisation answered 1; before that a failure just drops the local
  // pointer and a later call starts over.
  s.library = std::move(library);
  s.layout = layoutOfVersion(s.library->productVersion());
  return true;
}

// Clears the recorded modules too, so a later load call picks up the installed ones afresh.
void unloadTesterLibrary() { state().unload(); }

// Reads the version of the library already held; it neither loads one nor checks the installed
// modules.
void probeTesterVersion() {
  TesterState& s = state();
  std::lock_guard lock(s.mutex);
  s.layout = s.library ? layoutOfVersion(s.library->productVersion()) : TesterLayout::Unknown;
}

bool loadBexilLp() { return loadSibling(&TesterState::lp, platform::TesterSibling::Lp); }

bool loadBexilLsi() { return loadSibling(&TesterState::lsi, platform::TesterSibling::Lsi); }

// Never loads: null until loadTesterLibrary has succeeded, and null again once other modules are
// installed.
std::shared_ptr<platform::TesterLibrary> testerLibrary() {
  TesterState& s = state();
  std::unique_lock lock(s.mutex);
  s.sync(lock);
  return s.library;
}

// Returns the slot as it stands, without the sync that testerLibrary does.
std::shared_ptr<platform::TesterSiblingLibrary> bexilLp() {
  TesterState& s = state();
  std::lock_guard lock(s.mutex);
  return s.lp;
}

std::shared_ptr<platform::TesterSiblingLibrary> bexilLsi() {
  TesterState& s = state();
  std::lock_guard lock(s.mutex);
  return s.lsi;
}

TesterLayout testerLayout() {
  TesterState& s = state();
  std::unique_lock lock(s.mutex);
  s.sync(lock);
  return s.layout;
}

// ---- the request codec ------------------------------------------------------------

std::uint32_t encodeTesterRequest(const zov::RequestView& out, const ScsiRequest& request, std::uint32_t timeoutSeconds,
                                  std::uint32_t dataHandle, std::uint32_t statusHandle) {
  // A refused request leaves the output untouched. A CDB length of 17 is refused because the
  // source array has 16 bytes.
  const zov::Layout& layout = out.layout();
  // Never bytes from beyond the request's own CDB.
  if (request.cdbLength > std::min(sizeof request.cdb, layout.cdb.size)) return SCSI_ERROR_INVALID_PARAMETER;
  const std::span<std::uint8_t> bytes = out.bytes().first(layout.bytes);
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  out.write(zov::kFunction, zov::kFunctionExecute);
  // Completion 0 is read by testerAnswer as a timeout, and status 0xFF equals
  // STATUS_INVALID_VALUE, so a request that never got an answer does not look successful.
  out.write(zov::kCompletionStatus, 0);
  out.write(zov::kScsiStatus, 0xFF);
  // Stays 0 for queue type 0 and for unlisted values.
  std::uint8_t tag = 0;
  switch (request.queueType) {
    case 1: tag = zov::kTagSimple; break;
    case 2: tag = zov::kTagHeadOfQueue; break;
    case 3: tag = zov::kTagOrdered; break;
    default: break;
  }
  out.write(zov::kQueueTag, tag);
  out.write(zov::kCdbLength, request.cdbLength);
  out.write(zov::kReserved5, 0xFF);
  // A request without data sets neither direction flag.
  std::uint32_t flags = zov::kFlagAlways;
  if (request.direction == SCSI_DIRECTION_IN) flags |= zov::kFlagDataIn;
  if (request.direction == SCSI_DIRECTION_OUT) flags |= zov::kFlagDataOut;
  out.write(zov::kFlags, flags);
  out.write(zov::kTransferLength, request.record.transferLength);
  // The mark that a timeout was given shares this word with the seconds; a reset sends the word
  // with the mark cleared.
  out.write(zov::kTimeout, (timeoutSeconds & ~zov::kTimeoutGiven) | zov::kTimeoutGiven);
  out.write(zov::kDataBuffer, dataHandle);
  // The rest of the CDB field keeps its zeros when the command is shorter.
  std::copy_n(request.cdb, request.cdbLength, out.view(layout.cdb).begin());
  out.write(layout.statusBuffer, statusHandle);
  fillSenseAndTail(out);
  return SCSI_NO_ERROR;
}

// Has no CDB, data or flags. The fields not written here stay 0, the SCSI status among them,
// unlike in an execute request.
void encodeTesterReset(const zov::RequestView& out, std::uint32_t timeoutSeconds, std::uint32_t statusHandle) {
  const std::span<std::uint8_t> bytes = out.bytes().first(out.layout().bytes);
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  out.write(zov::kFunction, zov::kFunctionReset);
  out.write(zov::kTimeout, timeoutSeconds & ~zov::kTimeoutGiven);
  out.write(out.layout().statusBuffer, statusHandle);
  fillSenseAndTail(out);
}

std::uint32_t testerAnswer(std::uint32_t completionStatus, std::uint32_t scsiStatus, std::uint32_t dataAllocation,
                           std::uint32_t bytesTransferred) {
  // Used for the codes that mean the command ran to its end, where the SCSI status decides.
  const std::uint32_t finished = scsiStatus == 0 ? SCSI_NO_ERROR : SCSI_ERROR_NOT_GOOD_STATUS;
  // Only the low six bits are the code: 0x84 is treated as 4.
  switch (completionStatus & 0x3F) {
    case 0: case 9: case 11: return SCSI_TIMEOUT_ERROR;
    case 1: return finished;
    case 2: return SCSI_ERROR_ABORTED;
    case 3: case 5: case 22: case 34: case 35: return SCSI_ERROR_OPERATION_FAILURE;
    case 4: return SCSI_ERROR_NOT_GOOD_STATUS;
    case 6: case 7: case 8: case 17: case 32: case 33: return SCSI_ERROR_TARGET_NOT_OPEN;
    case 10: return SCSI_ERROR_SELECTION_TIMEOUT;
    case 13: return SCSI_ERROR_MESSAGE_REJECTED;
    case 14: return SCSI_ERROR_BUS_RESET;
    case 15: return SCSI_ERROR_PARITY;
    case 16: return SCSI_ERROR_REQUEST_SENSE_FAILED;
    // An error only when more moved than the buffer holds: 600 bytes into 512 is an overrun, while
    // 400 into 512 is judged by the SCSI status alone.
    case 18: return dataAllocation < bytesTransferred ? SCSI_ERROR_DATA_OVERRUN : finished;
    case 19: return SCSI_ERROR_UNEXPECTED_BUS_FREE;
    case 20: return SCSI_ERROR_PHASE_SEQUENCE_FAILURE;
    case 21: return SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE;
    case 63: return SCSI_ERROR_BUS_ERROR;
    default: return SCSI_FATAL_ERROR;
  }
}

// In fixed-format sense data byte 7 counts the bytes after the first eight, so a value of 10 gives
// 18. A sense area still holding the 0xCC filler gives 204 + 8 = 212. Both are capped at the size
// of the field.
std::uint32_t testerSenseLength(const zov::RequestView& request) {
  const std::span<std::uint8_t> sense = request.view(request.layout().sense);
  return std::min<std::uint32_t>(std::uint32_t{sense[7]} + 8, static_cast<std::uint32_t>(sense.size()));
}

void encodeGetTransfer(std::span<std::uint8_t, zov::kTransferRequestBytes> out, std::uint32_t adapter,
                       std::uint8_t targetId) {
  // The header is the whole request; the transfer fields stay zero.
  siblingHeader(out, zov::kOperationGetTransfer, adapter, targetId);
}

void encodeSetTransfer(std::span<std::uint8_t, zov::kTransferRequestBytes> out, std::uint32_t adapter,
                       std::uint8_t targetId, const TesterTransferParameters& parameters) {
  siblingHeader(out, zov::kOperationSetTransfer, adapter, targetId);
  zov::writeField(out, zov::kTransferApply, 1);
  // Width 2 is sent as 1 and other widths as 0; decodeTransfer turns these back into 2 and 1.
  zov::writeField(out, zov::kTransferWide, parameters.width == 2 ? 1 : 0);
  zov::writeField(out, zov::kTransferFirst, parameters.offset);
  zov::writeField(out, zov::kTransferSecond, parameters.period);
  // Each table entry ties one bit of the options byte to a word of its own. With options 5,
  // entries for bits 0 and 2 write 1 and the others write 0.
  for (const zov::OptionWord& option : zov::kTransferOptions)
    zov::writeField(out, option.word, (parameters.options >> option.bit) & 1u);
}

// The reverse of encodeSetTransfer. Offset and period are cut to their low byte.
TesterTransferParameters decodeTransfer(std::span<const std::uint8_t, zov::kTransferRequestBytes> in) {
  TesterTransferParameters parameters;
  parameters.width = zov::readField(in, zov::kTransferWide) != 0 ? 2 : 1;
  parameters.offset = static_cast<std::uint8_t>(zov::readField(in, zov::kTransferFirst));
  parameters.period = static_cast<std::uint8_t>(zov::readField(in, zov::kTransferSecond));
  // A nonzero word of whatever value sets its bit, so an entry for bit 3 adds 8.
  for (const zov::OptionWord& option : zov::kTransferOptions)
    if (zov::readField(in, option.word) != 0) parameters.options = static_cast<std::uint8_t>(parameters.options | 1u << option.bit);
  return parameters;
}

void encodeResetTarget(std::span<std::uint8_t, zov::kResetRequestBytes> out, std::uint32_t adapter, std::uint8_t loopId) {
  // The loop ID travels in the header's target field.
  siblingHeader(out, zov::kOperationResetTarget, adapter, loopId);
}

}  // namespace QyrDIF
