/*
 * Runs SCSI requests for a drive that sits on a native channel. Open obtains a driver handle from
 * the parent channel, execute fills a block from the channel's transport, submits it and copies
 * the outcome back into the request's record, and close returns the handle. The channel is looked
 * up afresh for each operation instead of being stored, so sending needs both a native parent and
 * a held handle at that moment.
 */
#include "QyrDIF/CScsiNative.h"

#include <algorithm>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CodeMaps.h"
#include "platform/QyrKernelDriver.h"

namespace QyrDIF {

// ---- NativeTargetLink ------------------------------------------------------------

std::shared_ptr<CNativeChannel> NativeTargetLink::channelOf(const CDevice& target) {
  std::uint32_t code = 0;
  return std::dynamic_pointer_cast<CNativeChannel>(target.getParentDevice(code));
}

std::uint32_t NativeTargetLink::open(const CDevice& target) {
  if (handle_ != 0) return DEVICE_ALREADY_OPEN;
  std::uint32_t code = 0;
  const std::shared_ptr<CDevice> parent = target.getParentDevice(code);
  if (!parent) return DEVICE_NO_PARENT;
  auto* channel = dynamic_cast<CNativeChannel*>(parent.get());
  if (channel == nullptr) return DEVICE_OK;
  std::uint32_t handle = 0;
  std::uint32_t flags = 0;
  if (channel->openDevice(handle, target.targetId(), &flags) != BRIDGE_OK) {
    handle_ = 0;
    return DEVICE_CANNOT_OPEN;
  }
  handle_ = handle;
  inUse_ = (flags & qyrkernel::kDeviceInUse) != 0;
  return DEVICE_OK;
}

std::uint32_t NativeTargetLink::close(const CDevice& target) {
  if (handle_ == 0) return DEVICE_NOT_OPEN;
  // Clearing the handle before the channel is looked up makes each later return leave the link
  // closed, so a second close answers DEVICE_NOT_OPEN.
  const std::uint32_t handle = std::exchange(handle_, 0);
  const std::shared_ptr<CNativeChannel> channel = channelOf(target);
  if (!channel) return DEVICE_NO_PARENT;
  return kNativeCloseAnswers(channel->closeDevice(handle));
}

// ---- CScsiNative -----------------------------------------------------------------

CScsiNative::CScsiNative(CDeviceDescriptor& descriptor) : CScsi(descriptor) {
  addCommandSet(COMMAND_SET_SCSI);
  setTargetType(TARGET_TYPE_NATIVE);
  safeToWrite_ = true;
}

CScsiNative::~CScsiNative() {
  // In a destructor this call resolves to this class's own close, and link_ is still usable
  // because members are destroyed after the body.
  if (link_.handle() != 0) close();
}

std::uint32_t CScsiNative::open(std::uint32_t) {
  const std::uint32_t answer = link_.open(*this);
  // Write permission is updated only by a successful open; a repeated open is refused and leaves
  // it as it was.
  if (answer == DEVICE_OK) safeToWrite_ = !link_.inUse();
  return answer;
}

std::uint32_t CScsiNative::close() { return link_.close(*this); }

std::uint32_t CScsiNative::submitIoBlock(DriverIoBlock& block) {
  const std::shared_ptr<CNativeChannel> channel = NativeTargetLink::channelOf(*this);
  CTransport* transport = channel ? channel->channelTransport() : nullptr;
  if (transport == nullptr || link_.handle() == 0) return TRANSPORT_NOT_OPEN;
  return transport->submit(block);
}

std::uint32_t CScsiNative::mapResult(std::uint32_t transportCode, std::uint32_t driverStatus) {
  // The driver status counts only once the transport has delivered the block; otherwise the
  // transport's code alone decides.
  return transportCode == TRANSPORT_OK ? kNativeScsiStatusAnswers(driverStatus)
                                       : kNativeScsiTransportAnswers(transportCode);
}

std::uint32_t CScsiNative::execute(ScsiRequest& request) {
  const std::shared_ptr<CNativeChannel> channel = NativeTargetLink::channelOf(*this);
  CTransport* transport = channel ? channel->channelTransport() : nullptr;
  DriverIoBlock* block = transport != nullptr ? transport->acquireBlock() : nullptr;
  const std::uint32_t checked = CScsi::execute(request);
  // The base check's refusal takes precedence over a missing transport or block. A block already
  // acquired goes back first, since this path never reaches the release at the end.
  if (checked != SCSI_NO_ERROR || block == nullptr) {
    if (block != nullptr) transport->releaseBlock(block);
    return checked != SCSI_NO_ERROR ? checked : SCSI_ERROR_TARGET_NOT_OPEN;
  }

  ScsiCommandRecord& record = request.record;
  block->clear();
  block->setSize(io_block::kBlockBytes);
  block->setVersion(io_block::kBlockVersion);
  block->setRequestKind(io_block::kDeviceRequest);
  block->setDriverHandle(link_.handle());
  block->setFunction(io_block::kFunctionScsiCdb);
  block->setOption(0);
  block->setTimeoutMs(secondsToBlockMilliseconds(timeoutOf(record)));
  std::copy_n(request.cdb, 16, block->command().begin());
  block->setCommandLength(request.cdbLength);
  block->setDirection(request.direction);
  // Preset so that a request which ends without a device status is not recorded as GOOD.
  block->setScsiStatus(STATUS_INVALID_VALUE);
  IoDataViews views;
  if (request.direction == SCSI_DIRECTION_IN) {
    block->setDataInLength(record.transferLength);
    block->setDataInAllocation(record.dataAllocation);
    // The view is capped at the buffer's real size because span::first must not be asked for more
    // than the span holds.
    views.dataIn = record.dataBuffer.first(std::min<std::size_t>(record.dataAllocation, record.dataBuffer.size()));
  } else if (request.direction == SCSI_DIRECTION_OUT) {
    block->setDataOutLength(record.transferLength);
    block->setDataOutAllocation(record.dataAllocation);
    views.dataOut = record.dataBuffer.first(std::min<std::size_t>(record.dataAllocation, record.dataBuffer.size()));
  }
  transport->setDataViews(*block, views);

  const std::uint32_t submitted = submitIoBlock(*block);
  const std::uint32_t answer = mapResult(submitted, block->getDriverStatus());
  // The sense data fill at most the result area.
  const std::uint32_t senseLength = std::min<std::uint32_t>(block->getSenseLength(), 252);
  takeResults(record, request.direction, block->getBytesTransferred(), block->getScsiStatus(),
              block->resultData().first(senseLength), senseLength);
  // Dividing by 1000 turns the difference into microseconds, so 2500 ticks give 2.5; the cast to
  // double comes first to keep the fraction.
  const std::int64_t ticks = block->getCompletionTime() - block->getIssueTime();
  request.elapsedMicroseconds = static_cast<double>(ticks) / 1000.0;
  // Released last, since status, sense and times are all read from the block above.
  transport->releaseBlock(block);
  return answer;
}

}  // namespace QyrDIF
