/*
 * Sends SCSI requests to drives behind a tester library and collects their answers, one at a time
 * or queued. Each request borrows a context from a pool: build checks the request, registers its
 * buffers as views and encodes it, the library executes it, and decode copies the results back and
 * returns the context. execute waits for the completion itself, while queueCommand hands out the
 * context's id for a later waitForCompletion. The parallel and FC bridges call sibling libraries
 * to handle transfer parameters and target resets, and the drives of those buses reach them
 * through their parent device.
 */
#include "QyrDIF/CScsiVokhalZOV.h"

#include <algorithm>
#include <utility>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/COSDiskUtility.h"
#include "QyrDIF/RootDevice.h"

namespace QyrDIF {

namespace {

// How long one slice of a blocking wait lasts before the shutdown flag is looked
// at again (real time).
constexpr std::uint32_t kWaitSliceMs = 50;

// A sibling library call on a request of N bytes; false when it fails.
template <std::size_t N>
bool siblingCall(const std::shared_ptr<platform::TesterSiblingLibrary>& library, std::array<std::uint8_t, N>& request) {
  // A missing library counts as a failed call, and so does an answer of 0. The request array is
  // passed by reference, so a reply can come back in the same bytes.
  return library && library->BexilExec(request) != 0;
}

}  // namespace

// ---- CScsiVokhalZOV ----------------------------------------------------------------

CScsiVokhalZOV::CScsiVokhalZOV(CDeviceDescriptor& descriptor) : CScsi(descriptor) {
  setTargetType(TARGET_TYPE_VOKHAL_ZOV);
  addCommandSet(COMMAND_SET_SCSI);
}

CScsiVokhalZOV::~CScsiVokhalZOV() = default;

std::uint32_t CScsiVokhalZOV::getTransferParameters(std::uint8_t& first, std::uint8_t& second, std::uint8_t& width,
                                                    std::uint8_t& options) {
  first = second = width = options = 0;
  return 0;
}

bool CScsiVokhalZOV::setTransferParameters(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) { return false; }

// ---- the bridges -------------------------------------------------------------------

CScsiVokhalZOVBridge::CScsiVokhalZOVBridge(CDeviceDescriptor* descriptor) : CBridgePopulator(descriptor) {
  setBridgeApi(BRIDGE_API_SCSI_VOKHAL_ZOV);
}

CScsiVokhalZOVBridge::~CScsiVokhalZOVBridge() = default;

std::uint32_t CScsiVokhalZOVBridge::open(std::uint32_t mode) {
  // The port number is taken anew at each open; without a descriptor the former value stays.
  if (const CDeviceDescriptor* own = descriptor()) portNumber_ = own->portNumber;
  return CBridgePopulator::open(mode);
}

std::uint32_t CScsiVokhalZOVBridge::getName(std::string& out) {
  out = "Vokhal ZOV";
  return BRIDGE_OK;
}

bool CScsiVokhalZOVBridge::getInfo(std::string& name, std::int32_t& bridgeApi, std::uint32_t& transferKind,
                                   ChannelModeRecord& modes) {
  if (!CBridge::getInfo(name, bridgeApi, transferKind, modes)) return false;
  name = "SCSI Vokhal";
  // Callers see 0 here, not the bridge API number set in the constructor.
  bridgeApi = 0;
  return true;
}

COSScsiVokhalSASBridge::COSScsiVokhalSASBridge(CDeviceDescriptor* descriptor, std::uint32_t adapterHandle,
                                               std::uint32_t siblingHandle)
    : CScsiVokhalZOVBridge(descriptor), adapterHandle_(adapterHandle), siblingHandle_(siblingHandle) {}

COSScsiVokhalSASBridge::~COSScsiVokhalSASBridge() { adapterHandle_ = siblingHandle_ = 0; }

COSScsiVokhalParallelBridge::COSScsiVokhalParallelBridge(CDeviceDescriptor* descriptor, std::uint32_t adapterHandle,
                                                         std::uint32_t siblingHandle)
    : CScsiVokhalZOVBridge(descriptor), adapterHandle_(adapterHandle), siblingHandle_(siblingHandle) {}

COSScsiVokhalParallelBridge::~COSScsiVokhalParallelBridge() { adapterHandle_ = siblingHandle_ = 0; }

bool COSScsiVokhalParallelBridge::getTransferParameters(std::uint8_t targetId, std::uint8_t& first,
                                                        std::uint8_t& second, std::uint8_t& width,
                                                        std::uint8_t& options) {
  // Cleared first, so a failed library call leaves the caller with zeros and not with old values.
  first = second = width = options = 0;
  std::array<std::uint8_t, zov::kTransferRequestBytes> request{};
  encodeGetTransfer(request, siblingHandle_, targetId);
  if (!siblingCall(bexilLsi(), request)) return false;
  // The reply is decoded from the array that carried the request. first receives the offset and
  // second the period; the setter below fills its record in the same parameter order.
  const TesterTransferParameters parameters = decodeTransfer(request);
  first = parameters.offset;
  second = parameters.period;
  width = parameters.width;
  options = parameters.options;
  return true;
}

bool COSScsiVokhalParallelBridge::setTransferParameters(std::uint8_t targetId, std::uint8_t first,
                                                        std::uint8_t second, std::uint8_t width,
                                                        std::uint8_t options) {
  std::array<std::uint8_t, zov::kTransferRequestBytes> request{};
  encodeSetTransfer(request, siblingHandle_, targetId, TesterTransferParameters{first, second, width, options});
  return siblingCall(bexilLsi(), request);
}

COSScsiVokhalFCBridge::COSScsiVokhalFCBridge(CDeviceDescriptor* descriptor, std::uint32_t adapterHandle,
                                             std::uint32_t siblingHandle)
    : CScsiVokhalZOVBridge(descriptor), adapterHandle_(adapterHandle), siblingHandle_(siblingHandle) {}

COSScsiVokhalFCBridge::~COSScsiVokhalFCBridge() { adapterHandle_ = siblingHandle_ = 0; }

bool COSScsiVokhalFCBridge::resetTarget(std::uint8_t loopId) {
  std::array<std::uint8_t, zov::kResetRequestBytes> request{};
  encodeResetTarget(request, siblingHandle_, loopId);
  return siblingCall(bexilLp(), request);
}

}  // namespace QyrDIF

using namespace QyrDIF;

// ---- COSScsiVokhalZOV --------------------------------------------------------------

namespace {

// What the disk utility hears of a tester drive: the library's answer.
class TesterDiskHandle final : public platform::DiskHandle {
 public:
  TesterDiskHandle(const platform::TesterLibrary* library, std::uint32_t deviceHandle)
      : library_(library), deviceHandle_(deviceHandle) {}
  platform::DiskUse diskUse() const override {
    // Without a library nothing can be asked about the drive, so the answer is true with a reason,
    // and the null pointer is never followed.
    if (library_ == nullptr) return {true, "no tester library"};
    return library_->deviceUse(deviceHandle_);
  }
  std::uint32_t busType() const override { return platform::kBusScsi; }

 private:
  const platform::TesterLibrary* library_;
  std::uint32_t deviceHandle_;
};

// A view the library holds for the time of one request; the handle goes with it.
class ScopedView {
 public:
  ScopedView(platform::TesterLibrary& library, std::span<std::uint8_t> view)
      : library_(library), handle_(library.registerView(view)) {}
  ~ScopedView() {
    // A handle of 0 means the registration failed, so there is nothing to release.
    if (handle_ != 0) library_.unregisterView(handle_);
  }
  // A copy would unregister the same handle a second time when it is destroyed.
  ScopedView(const ScopedView&) = delete;
  ScopedView& operator=(const ScopedView&) = delete;
  std::uint32_t handle() const { return handle_; }

 private:
  platform::TesterLibrary& library_;
  std::uint32_t handle_;
};

}  // namespace

// layout_ is null when there is no library or layoutOf finds no layout. The object is still usable
// then: build, waitForCompletion and reset test for it and answer SCSI_ERROR_DRIVER_VERSION.
COSScsiVokhalZOV::COSScsiVokhalZOV(CDeviceDescriptor& descriptor, std::uint32_t deviceHandle)
    : CScsiVokhalZOV(descriptor),
      library_(testerLibrary()),
      layout_(library_ ? layoutOf(testerLayout()) : nullptr),
      deviceHandle_(deviceHandle) {
  contexts_.reserve(kInitialContexts);
  for (std::size_t i = 0; i < kInitialContexts; ++i) {
    auto context = std::make_unique<Context>();
    context->id = static_cast<std::uint32_t>(i);
    // The free contexts form a list linked by index: each names the next, and -1 ends it.
    context->nextFree = i + 1 < kInitialContexts ? static_cast<std::int64_t>(i + 1) : -1;
    contexts_.push_back(std::move(context));
  }
  firstFree_ = 0;
}

COSScsiVokhalZOV::~COSScsiVokhalZOV() {
  if (contextsInUse() != 0) {
    // The class is named because a derived drive is already destroyed at this point, so only this
    // class's own reset can run.
    COSScsiVokhalZOV::reset();
    // Every request still out ends now; its buffers may be gone already, so the
    // library lets go of them before the request is collected.
    for (const auto& context : contexts_) {
      if (!context->inUse) continue;
      // Setting the handle to 0 keeps giveBack from unregistering the same view again. A view that
      // is not 0 also proves there is a library, since build registers views only with one.
      if (context->dataView != 0) library_->unregisterView(std::exchange(context->dataView, 0));
      if (library_ && layout_ != nullptr)
        library_->ZOVGetCompletion(std::span(context->testerRequest).first(layout_->bytes), 1);
      giveBack(*context);
    }
  }
  deviceHandle_ = 0xFFFFFFFFu;
}

std::size_t COSScsiVokhalZOV::contextsInUse() const {
  return static_cast<std::size_t>(
      std::count_if(contexts_.begin(), contexts_.end(), [](const auto& context) { return context->inUse; }));
}

std::int64_t COSScsiVokhalZOV::tagOf(std::uint32_t requestId) const {
  if (requestId >= contexts_.size() || !contexts_[requestId]->inUse) return -1;
  return contexts_[requestId]->tag;
}

// The flag is only ever cleared here, so opening again does not make a drive writable. The answer
// is 0 even without a library; requests then fail in build.
std::uint32_t COSScsiVokhalZOV::open(std::uint32_t) {
  if (const CDeviceDescriptor* own = descriptor()) portNumber_ = own->portNumber;
  // A drive the machine uses (or may use) is not safe to write.
  const TesterDiskHandle handle(library_.get(), deviceHandle_);
  COSDiskUtility utility(handle);
  if (utility.hasPartitions()) safeToWrite_ = false;
  return 0;
}

// The view covers the context's own bytes, cut to the layout's size, and is no copy. It
// dereferences layout_, so callers must know that it is not null.
zov::RequestView COSScsiVokhalZOV::viewOf(Context& context) const {
  return zov::RequestView(std::span(context.testerRequest).first(layout_->bytes), *layout_);
}

// Guards ids that come from callers: one beyond the pool or of a returned context gives null. An
// id is good only until its request is decoded; after that the context may serve another request.
COSScsiVokhalZOV::Context* COSScsiVokhalZOV::inUse(std::uint32_t id) {
  if (id >= contexts_.size() || !contexts_[id]->inUse) return nullptr;
  return contexts_[id].get();
}

// Releases the views and puts the context at the head of the free list: with firstFree_ at 5,
// returning context 2 links 2 to 5 and makes 2 the next one taken. It must run once for each
// context taken, because a second call would link the context to itself. Handles still 0 are
// skipped, so it also serves build's failures halfway.
void COSScsiVokhalZOV::giveBack(Context& context) {
  if (library_) {
    if (context.dataView != 0) library_->unregisterView(context.dataView);
    if (context.statusView != 0) library_->unregisterView(context.statusView);
  }
  context.dataView = context.statusView = 0;
  context.inUse = false;
  context.request = nullptr;
  context.nextFree = firstFree_;
  firstFree_ = context.id;
}

// On success the context belongs to the request until decode returns it. On failure out is null
// and any context taken is already back in the pool. The context keeps a pointer to the request,
// so the request and its buffers must outlive the command.
std::uint32_t COSScsiVokhalZOV::build(ScsiRequest& request, std::uint32_t tag, Context*& out) {
  out = nullptr;
  // The base checks: a malformed request, or a command not allowed on a drive that
  // is not safe to write, is never sent.
  const std::uint32_t checked = CScsi::execute(request);
  if (checked != SCSI_NO_ERROR) return checked;
  if (!library_ || layout_ == nullptr) return SCSI_ERROR_DRIVER_VERSION;

  // The list is empty, so the pool grows by a linked batch. With 16 contexts and a growth of 8,
  // the new ids are 16 to 23, 23 ends the list and 16 becomes its head. Contexts are held by
  // pointer, so growing the vector does not move the buffers of requests still out.
  if (firstFree_ < 0) {
    const std::size_t first = contexts_.size();
    for (std::size_t i = 0; i < kContextGrowth; ++i) {
      auto context = std::make_unique<Context>();
      context->id = static_cast<std::uint32_t>(first + i);
      context->nextFree = i + 1 < kContextGrowth ? static_cast<std::int64_t>(first + i + 1) : -1;
      contexts_.push_back(std::move(context));
    }
    firstFree_ = static_cast<std::int64_t>(first);
  }
  Context& context = *contexts_[static_cast<std::size_t>(firstFree_)];
  firstFree_ = context.nextFree;
  context.inUse = true;
  context.tag = tag;
  context.request = &request;
  // The context may have served another request, whose status bytes must not show up in this one.
  context.statusBuffer.fill(0);

  ScsiCommandRecord& record = request.record;
  // A request without data registers no data view and is encoded with handle 0. Otherwise the view
  // spans the whole data allocation, not just the transfer length.
  if (request.direction != SCSI_DIRECTION_NONE) {
    context.dataView = library_->registerView(record.dataBuffer.first(record.dataAllocation));
    if (context.dataView == 0) {
      giveBack(context);
      return SCSI_ERROR_MEMORY_ALLOCATION_FAILURE;
    }
  }
  context.statusView = library_->registerView(context.statusBuffer);
  if (context.statusView == 0) {
    giveBack(context);
    return SCSI_ERROR_MEMORY_ALLOCATION_FAILURE;
  }
  const std::uint32_t encoded =
      encodeTesterRequest(viewOf(context), request, timeoutOf(record), context.dataView, context.statusView);
  if (encoded != SCSI_NO_ERROR) {
    giveBack(context);
    return encoded;
  }
  out = &context;
  return SCSI_NO_ERROR;
}

// Turns a finished tester request into the caller's record and ends the context's use. Everything
// is read before giveBack, because the sense and CDB views point into the context.
std::uint32_t COSScsiVokhalZOV::decode(Context& context) {
  ScsiRequest& request = *context.request;
  ScsiCommandRecord& record = request.record;
  const zov::RequestView tester = viewOf(context);
  const std::uint32_t completion = tester.read(zov::kCompletionStatus);
  const std::uint32_t scsiStatus = tester.read(zov::kScsiStatus);
  const std::uint32_t moved = tester.read(zov::kTransferLength);
  // The moved count goes in as the tester reported it; it is cut to the allocation only further
  // down, for the record.
  const std::uint32_t answer = testerAnswer(completion, scsiStatus, record.dataAllocation, moved);

  // The CDB as the tester sent it.
  if (record.cdbCopyOut.data() != nullptr && record.cdbCopyOutAllocation != 0) {
    // The smallest of four limits: a 10-byte CDB with room for 16 everywhere else copies 10 bytes,
    // and a copy-out allocation of 6 copies 6.
    const std::size_t n = std::min<std::size_t>(
        {record.cdbCopyOutAllocation, request.cdbLength, layout_->cdb.size, record.cdbCopyOut.size()});
    const std::span<std::uint8_t> cdb = tester.view(layout_->cdb);
    std::copy_n(cdb.begin(), n, record.cdbCopyOut.begin());
    // Redaction comes after the copy, since the bytes taken from the tester request are the ones
    // actually sent.
    redactCdb(record.cdbCopyOut.first(n), request.redactedCdbBytes);
    record.cdbBytesCopied = static_cast<std::uint32_t>(n);
  }
  // Sense data comes with a check condition: at most what the request holds and
  // the caller can take.
  std::uint32_t senseLength = 0;
  // For example, 96 sense bytes reported with 32 allocated give 32. With any other answer the
  // length stays 0.
  if (answer == SCSI_ERROR_NOT_GOOD_STATUS)
    senseLength = std::min({record.senseAllocation, std::uint32_t{255}, testerSenseLength(tester)});
  // Never more bytes than the request's data allocation holds.
  const std::uint32_t transferred = std::min(moved, record.dataAllocation);
  takeResults(record, request.direction, transferred, scsiStatus, tester.view(layout_->sense), senseLength);
  giveBack(context);
  return answer;
}

std::uint32_t COSScsiVokhalZOV::execute(ScsiRequest& request) {
  Context* context = nullptr;
  const std::uint32_t built = build(request, 0xFFFFFFFFu, context);
  if (built != SCSI_NO_ERROR) return built;
  const std::uint32_t sent = library_->ZOVExecuteIOCmd(deviceHandle_, viewOf(*context).bytes());
  // These two answers mean the completion is still to be collected. With any other, the request is
  // decoded at once as it stands, which also returns the context.
  if (sent == 0 || sent == platform::kZovAccepted) {
    bool done = false;
    return waitForCompletion(true, context->id, done);
  }
  return decode(*context);
}

std::uint32_t COSScsiVokhalZOV::queueCommand(ScsiRequest& request, std::uint32_t tag, std::uint32_t& requestId) {
  // The id stays 0xFFFFFFFF unless the command is really out. Then the returned code is the final
  // result, and there is nothing to wait for.
  requestId = 0xFFFFFFFFu;
  Context* context = nullptr;
  const std::uint32_t built = build(request, tag, context);
  if (built != SCSI_NO_ERROR) return built;
  const std::uint32_t sent = library_->ZOVExecuteIOCmd(deviceHandle_, viewOf(*context).bytes());
  if (sent == 0 || sent == platform::kZovAccepted) {
    requestId = context->id;
    return SCSI_NO_ERROR;
  }
  return decode(*context);
}

// With wait false, SCSI_NO_ERROR together with done false means the request is still running, so
// callers must look at done before taking the code as a result.
std::uint32_t COSScsiVokhalZOV::waitForCompletion(bool wait, std::uint32_t requestId, bool& done) {
  done = false;
  Context* context = inUse(requestId);
  if (context == nullptr) return SCSI_FATAL_ERROR;
  if (!library_ || layout_ == nullptr) return SCSI_ERROR_DRIVER_VERSION;
  bool resetSent = false;
  for (;;) {
    // The count is read before the poll, so a completion that arrives between the poll and the
    // wait can be told from those already seen.
    const std::uint64_t seen = library_->completionCount();
    if (library_->ZOVGetCompletion(viewOf(*context).bytes(), 0) != 0) break;
    if (!wait) return SCSI_NO_ERROR;
    // A shutdown sends one reset per wait, but the loop goes on until the completion is collected,
    // because the library still holds views of the request's buffers.
    if (!resetSent && DeviceShutdownFlag()) {
      resetSent = true;
      reset();
    }
    library_->waitForCompletionSignal(seen, kWaitSliceMs);
  }
  // decode returns the context, so requestId is no longer valid from here on.
  const std::uint32_t answer = decode(*context);
  done = true;
  return answer;
}

std::uint32_t COSScsiVokhalZOV::reset() {
  if (!library_ || layout_ == nullptr) return SCSI_ERROR_DRIVER_VERSION;
  // The reset is built on the stack and takes no context, so it works while all of them are in use
  // and leaves the pool untouched.
  std::array<std::uint8_t, zov::kLargestRequest> bytes{};
  std::array<std::uint8_t, zov::kStatusBufferBytes> status{};
  // Declared after the status buffer, so it is destroyed first and the library lets go of the view
  // before the buffer ends.
  const ScopedView statusView(*library_, status);
  const zov::RequestView request{std::span<std::uint8_t>(bytes).first(layout_->bytes), *layout_};
  encodeTesterReset(request, getTimeout(), statusView.handle());
  const std::uint32_t sent = library_->ZOVExecuteIOCmd(deviceHandle_, request.bytes());
  // An accepted reset is collected before returning, since its request and status bytes live only
  // in this call.
  if (sent == 0 || sent == platform::kZovAccepted) library_->ZOVGetCompletion(request.bytes(), 1);
  return SCSI_NO_ERROR;
}

// Read this before polling queued requests and pass it on as seen to waitForCompletionSignal, as
// the wait loop above does. Without a library it is 0 and the wait returns false at once.
std::uint64_t COSScsiVokhalZOV::completionCount() { return library_ ? library_->completionCount() : 0; }

bool COSScsiVokhalZOV::waitForCompletionSignal(std::uint64_t seen, std::uint32_t milliseconds) {
  return library_ && library_->waitForCompletionSignal(seen, milliseconds);
}

// ---- the bus variants --------------------------------------------------------------

std::uint32_t COSScsiVokhalParallel::getTransferParameters(std::uint8_t& first, std::uint8_t& second,
                                                           std::uint8_t& width, std::uint8_t& options) {
  first = second = width = options = 0;
  std::uint32_t code = 0;
  // The parent is looked up on every call. The cast gives null both for no parent and for one of
  // another bus, and either is a fatal error with the four values left at 0.
  const auto parent = std::dynamic_pointer_cast<COSScsiVokhalParallelBridge>(getParentDevice(code));
  if (!parent) return SCSI_FATAL_ERROR;
  return parent->getTransferParameters(busTargetId_, first, second, width, options) ? SCSI_NO_ERROR : SCSI_FATAL_ERROR;
}

bool COSScsiVokhalParallel::setTransferParameters(std::uint8_t first, std::uint8_t second, std::uint8_t width,
                                                  std::uint8_t options) {
  std::uint32_t code = 0;
  const auto parent = std::dynamic_pointer_cast<COSScsiVokhalParallelBridge>(getParentDevice(code));
  // False stands for a missing or unsuitable parent as well as for a call the library failed.
  return parent && parent->setTransferParameters(busTargetId_, first, second, width, options);
}

// An FC drive is reset by its loop id through the parent bridge, not with a tester request as in
// the base class. Without an FC bridge as parent nothing is sent.
std::uint32_t COSScsiVokhalFC::reset() {
  std::uint32_t code = 0;
  const auto parent = std::dynamic_pointer_cast<COSScsiVokhalFCBridge>(getParentDevice(code));
  if (!parent) return SCSI_FATAL_ERROR;
  return parent->resetTarget(static_cast<std::uint8_t>(loopId_)) ? SCSI_NO_ERROR : SCSI_FATAL_ERROR;
}
