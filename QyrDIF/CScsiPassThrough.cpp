/*
 * Sends SCSI commands to a drive along two routes. The first target fills a driver block, submits
 * it to the transport it owns and folds the transport code and SCSI status into one answer. The
 * second holds a device handle itself and passes raw CDB blocks to the driver in one shared call,
 * used by its execute and by both resets. In either target a successful open decides whether the
 * disk may be written, and execute runs the base class's check before anything is sent.
 */
#include "QyrDIF/CScsiPassThrough.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/COSDiskUtility.h"
#include "QyrDIF/CodeMaps.h"

namespace QyrDIF {

namespace {

// Seconds as the block's milliseconds, saturating at 32 bits.
std::uint32_t timeoutMilliseconds(std::uint32_t seconds) {
  // The product is formed in 64 bits so it cannot wrap: 4294967 seconds give 4294967000, while
  // 4294968 would exceed 32 bits and is held at 4294967295 instead of wrapping to 704.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{seconds} * 1000, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

CScsiPassThrough::CScsiPassThrough(CDeviceDescriptor& descriptor) : CScsi(descriptor) {
  setTargetType(TARGET_TYPE_SCSI_PASS_THROUGH);
  addCommandSet(COMMAND_SET_SCSI);
  // passThroughTransport casts the stored transport to COSSPTTransport without a check, so a
  // transport of another type must not replace this one.
  setTransport(std::make_unique<COSSPTTransport>(descriptor.devicePath, 5));
}

CScsiPassThrough::~CScsiPassThrough() = default;

std::uint32_t CScsiPassThrough::mapOpenClose(std::uint32_t transportCode) {
  return kPassThroughOpenCloseAnswers(transportCode);
}

std::uint32_t CScsiPassThrough::mapSubmit(std::uint32_t transportCode, std::uint32_t scsiStatus) {
  if (transportCode == TRANSPORT_OK || transportCode == TRANSPORT_ALREADY_OPEN)
    return scsiStatus != STATUS_GOOD ? SCSI_ERROR_NOT_GOOD_STATUS : SCSI_NO_ERROR;
  // Codes outside the table fall through to the SCSI status: the invalid value means no device
  // status was obtained and gives an operation failure, and anything else is fatal.
  if (const std::optional<std::uint32_t> answer = kPassThroughSubmitAnswers.find(transportCode)) return *answer;
  return scsiStatus == STATUS_INVALID_VALUE ? SCSI_ERROR_OPERATION_FAILURE : SCSI_FATAL_ERROR;
}

std::uint32_t CScsiPassThrough::open(std::uint32_t mode) {
  COSSPTTransport& transport = passThroughTransport();
  const std::uint32_t result = mapOpenClose(transport.open(mode));
  // A failed open returns before the address, the descriptor or the write permission is touched.
  if (result != DEVICE_OK) return result;
  targetId_ = transport.scsiAddress().targetId;
  lun_ = transport.scsiAddress().lun;
  // The address found at open is written back only to a descriptor of the modifiable kind; for any
  // other kind, or none, the cast gives null and only the target's own copy changes.
  if (auto* modifiable = dynamic_cast<CDevDescModifier*>(descriptor())) {
    modifiable->targetId = targetId_;
    modifiable->lun = lun_;
  }
  safeToWrite_ = transport.writeAllowed();
  return DEVICE_OK;
}

std::uint32_t CScsiPassThrough::close() { return mapOpenClose(passThroughTransport().close()); }

std::uint32_t CScsiPassThrough::execute(ScsiRequest& request) {
  COSSPTTransport& transport = passThroughTransport();
  DriverIoBlock* block = transport.acquireBlock();
  const std::uint32_t checked = CScsi::execute(request);
  if (block == nullptr) {
    // Every context still waits for a device that has not answered: nothing is sent.
    if (checked != SCSI_NO_ERROR) return checked;
    // Late requests explain the lack of a block, so the caller sees a time-out; without any, the
    // lack has no known cause and counts as a broken state.
    return transport.lateRequests() != 0 ? SCSI_TIMEOUT_ERROR : SCSI_ERROR_BROKEN_INTERNAL_STATE;
  }
  if (checked != SCSI_NO_ERROR) {
    // A refused request must hand its block back, or each refusal would leave one block fewer for
    // later requests.
    transport.releaseBlock(block);
    return checked;
  }

  ScsiCommandRecord& record = request.record;
  block->clear();
  block->setSize(io_block::kBlockBytes);
  block->setVersion(io_block::kBlockVersion);
  block->setRequestKind(io_block::kDeviceRequest);
  block->setFunction(io_block::kFunctionScsiCdb);
  block->setOption(0);
  block->setTimeoutMs(timeoutMilliseconds(timeoutOf(record)));
  // Sixteen bytes are copied whatever the command's length, so request.cdb must hold that many;
  // the length set next tells how many count.
  std::copy_n(request.cdb, 16, block->command().begin());
  block->setCommandLength(request.cdbLength);
  block->setDirection(request.direction);
  IoDataViews views;
  if (request.direction == SCSI_DIRECTION_IN) {
    block->setDataInLength(record.transferLength);
    block->setDataInAllocation(record.dataAllocation);
    views.dataIn = record.dataBuffer.first(record.dataAllocation);
  } else if (request.direction == SCSI_DIRECTION_OUT) {
    block->setDataOutLength(record.transferLength);
    block->setDataOutAllocation(record.dataAllocation);
    views.dataOut = record.dataBuffer.first(record.dataAllocation);
  }
  transport.setDataViews(*block, views);

  const std::uint32_t submitted = submitIoBlock(*block);
  const std::uint32_t answer = mapSubmit(submitted, block->getScsiStatus());
  // The reported length is capped before it is used to cut the view of the result area: a report
  // of 300 gives 252.
  const std::uint32_t senseLength = std::min<std::uint32_t>(block->getSenseLength(), 252);
  takeResults(record, request.direction, block->getBytesTransferred(), block->getScsiStatus(),
              block->resultData().first(senseLength), senseLength);
  const std::int64_t ticks = block->getCompletionTime() - block->getIssueTime();
  request.elapsedMicroseconds = static_cast<double>(ticks) / 1000.0;
  // The block stays held until its status, sense and times have been read, because another request
  // may take it once released.
  transport.releaseBlock(block);
  return answer;
}

// A pure virtual destructor still needs a body, since the destructors of derived classes call it.
CScsiRawCdb::~CScsiRawCdb() = default;

}  // namespace QyrDIF

using namespace QyrDIF;

COSScsiRawCdb::COSScsiRawCdb(CDeviceDescriptor& descriptor) : CScsiRawCdb(descriptor), devicePath_(descriptor.devicePath) {
  setTargetType(TARGET_TYPE_SCSI_RAW_CDB);
  addCommandSet(COMMAND_SET_SCSI);
  // Written only once open has found the disk not in use.
  safeToWrite_ = false;
}

COSScsiRawCdb::~COSScsiRawCdb() = default;

std::uint32_t COSScsiRawCdb::open(std::uint32_t mode) {
  // The descriptor's path is used only when none is stored, so a path given through openPath is
  // kept.
  if (devicePath_.empty() && descriptor() != nullptr) devicePath_ = descriptor()->devicePath;
  if (devicePath_.empty()) return DEVICE_NO_PATH;
  if (handle_) return DEVICE_ALREADY_OPEN;
  platform::OpenedDevice device = platform::openDevice(devicePath_, mode == 1);
  if (!device.handle)
    return device.error == EACCES || device.error == EPERM ? DEVICE_ACCESS_DENIED : DEVICE_CANNOT_OPEN;
  handle_ = std::move(device.handle);
  COSDiskUtility utility(*handle_);
  // A disk with partitions still opens but is not marked safe to write. The check runs once per
  // open, so partitions made later are noticed only at the next open.
  safeToWrite_ = !utility.hasPartitions();
  diskUseReason_ = utility.inUseReason();
  return DEVICE_OK;
}

std::uint32_t COSScsiRawCdb::close() {
  if (!handle_) return DEVICE_NOT_OPEN;
  handle_.reset();
  return DEVICE_OK;
}

std::uint32_t COSScsiRawCdb::openPath(const std::string& path) {
  if (path.empty()) return 11;
  devicePath_ = path;
  // A held handle must be closed first: open refuses a second one, and the answer here is then 11.
  return open(0) == DEVICE_OK ? 0 : 11;
}

// The handle must be held on entry; execute and reset both test it first. The driver's error is
// weighed before the SCSI status, and status and sense are taken into the record whatever the
// answer.
std::uint32_t COSScsiRawCdb::call(std::uint32_t code, RawCdbBlock& block, std::span<std::uint8_t> data, bool reset,
                                  ScsiCommandRecord& record, std::uint32_t direction) {
  const std::uint32_t error = handle_->rawCdbControl(code, block, data);
  const auto status = static_cast<std::uint32_t>(block.read(raw_cdb::kScsiStatus));
  // Errors not matched below stay fatal. An I/O error is split by status: GOOD contradicts the
  // error and gives indeterminate, the preset invalid value shows that no status arrived and gives
  // an operation failure, and a real bad status is fatal.
  std::uint32_t answer = SCSI_FATAL_ERROR;
  if (error == platform::kErrorSuccess)
    answer = status != STATUS_GOOD ? SCSI_ERROR_NOT_GOOD_STATUS : SCSI_NO_ERROR;
  else if (reset && error == platform::kErrorInvalidFunction)
    answer = SCSI_ERROR_NOT_SUPPORTED;
  else if (error == platform::kErrorInvalidParameter)
    answer = SCSI_ERROR_INVALID_PARAMETER;
  else if (error == platform::kErrorIoDevice)
    answer = status == STATUS_GOOD            ? SCSI_ERROR_INDETERMINATE_STATUS
             : status == STATUS_INVALID_VALUE ? SCSI_ERROR_OPERATION_FAILURE
                                              : SCSI_FATAL_ERROR;
  const auto senseLength = std::min<std::uint32_t>(static_cast<std::uint32_t>(block.read(raw_cdb::kSenseLength)),
                                                   raw_cdb::kSenseBytes);
  takeResults(record, direction, static_cast<std::uint32_t>(block.read(raw_cdb::kTransferLength)), status,
              block.view(raw_cdb::kSense).first(senseLength), senseLength);
  return answer;
}

namespace {

// Prepares the fields common to commands and resets. The status starts as invalid so that call can
// tell an untouched one from a real one, and the sense length goes in as the room available and is
// read back as the length returned.
RawCdbBlock rawBlock(std::uint32_t timeoutSeconds, std::uint32_t flags) {
  RawCdbBlock block;
  block.write(raw_cdb::kLength, raw_cdb::kBlockBytes);
  block.write(raw_cdb::kScsiStatus, STATUS_INVALID_VALUE);
  block.write(raw_cdb::kSenseLength, raw_cdb::kSenseBytes);
  block.write(raw_cdb::kTimeout, timeoutSeconds);
  block.write(raw_cdb::kSenseOffset, raw_cdb::kSenseOffsetValue);
  block.write(raw_cdb::kRequestFlags, flags);
  block.write(raw_cdb::kQueueWord, raw_cdb::kQueueWordValue);
  return block;
}

}  // namespace

std::uint32_t COSScsiRawCdb::execute(ScsiRequest& request) {
  if (!handle_) return SCSI_ERROR_TARGET_NOT_OPEN;
  const std::uint32_t checked = CScsi::execute(request);
  if (checked != SCSI_NO_ERROR) return checked;
  // Reached only after the base check has passed, so a refused request does not clear the previous
  // transfer.
  clearLastTransfer();

  ScsiCommandRecord& record = request.record;
  const std::uint32_t flags = request.direction == SCSI_DIRECTION_IN    ? raw_cdb::kFlagsDataIn
                              : request.direction == SCSI_DIRECTION_OUT ? raw_cdb::kFlagsDataOut
                                                                        : raw_cdb::kFlagsNoData;
  RawCdbBlock block = rawBlock(timeoutOf(record), flags);
  block.write(raw_cdb::kCdbLength, request.cdbLength);
  block.write(raw_cdb::kTransferLength, request.direction == SCSI_DIRECTION_NONE ? 0 : record.transferLength);
  std::copy_n(request.cdb, 16, block.view(raw_cdb::kCdb).begin());
  // Without a data direction the transfer length is 0 and the span empty, so the block and the
  // buffer passed with it agree.
  const std::span<std::uint8_t> data =
      request.direction == SCSI_DIRECTION_NONE ? std::span<std::uint8_t>() : record.dataBuffer.first(record.transferLength);
  return call(raw_cdb::kExecute, block, data, false, record, request.direction);
}

std::uint32_t COSScsiRawCdb::reset(ScsiCommandRecord& record, std::uint32_t kind) {
  // The kind is tested before the handle, so kind 2 answers an invalid parameter even on a closed
  // target.
  if (kind > 1) return SCSI_ERROR_INVALID_PARAMETER;
  if (!handle_) return SCSI_ERROR_TARGET_NOT_OPEN;
  RawCdbBlock block = rawBlock(timeoutOf(record), raw_cdb::kFlagsNoData);
  // Passing true for reset lets call report a driver that lacks the function as not supported; for
  // a command the same error would be fatal.
  return call(kind == 0 ? raw_cdb::kResetDevice : raw_cdb::kResetBus, block, {}, true, record, SCSI_DIRECTION_NONE);
}
