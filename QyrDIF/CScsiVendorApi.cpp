/*
 * Runs a disk's SCSI requests by packing each one into a driver I/O block and handing it to the
 * parent channel. open asks the channel for a handle of the target id and keeps it, and execute
 * writes that handle into every block, so open has to succeed first. The channel is held weakly
 * and locked for each call: once it is gone, open answers 5 and execute a fatal error.
 */
#include "QyrDIF/CScsiVendorApi.h"

#include <algorithm>

#include "QyrDIF/COSVapiLsiFusionMpiChannel.h"
#include "QyrDIF/CNativeBridge.h"

namespace QyrDIF {

CScsiVendorApi::CScsiVendorApi(CDeviceDescriptor& descriptor) : CScsi(descriptor) {
  setTargetType(TARGET_TYPE_VENDOR_API);
  addCommandSet(COMMAND_SET_SCSI);
  std::uint32_t code = 0;
  channel_ = std::dynamic_pointer_cast<CChannel>(getParentDevice(code));
}

CScsiVendorApi::~CScsiVendorApi() = default;

std::uint32_t CScsiVendorApi::open(std::uint32_t) {
  if (handle_ != 0) return 3;
  const std::shared_ptr<CChannel> channel = channel_.lock();
  if (!channel) return 5;
  std::uint32_t handle = 0;
  if (channel->setChannelValue(handle, targetId_) != 0) {
    handle_ = 0;
    return 1;
  }
  handle_ = handle;
  return 0;
}

std::uint32_t CScsiVendorApi::execute(ScsiRequest& request) {
  const std::uint32_t checked = CScsi::execute(request);
  if (checked != SCSI_NO_ERROR) return checked;
  const std::shared_ptr<CChannel> channel = channel_.lock();
  if (!channel) return SCSI_FATAL_ERROR;
  clearLastTransfer();

  ScsiCommandRecord& record = request.record;
  DriverIoBlock block{};
  block.setSize(io_block::kBlockBytes);
  block.setVersion(io_block::kBlockVersion);
  block.setRequestKind(io_block::kDeviceRequest);
  block.setFunction(io_block::kFunctionScsiCdb);
  block.setTimeoutMs(secondsToBlockMilliseconds(timeoutOf(record)));
  std::copy_n(request.cdb, 16, block.command().begin());
  block.setCommandLength(request.cdbLength);
  block.setDirection(request.direction);
  const auto handle = block.resultData();
  // The handle goes in lowest byte first: 0x00000102 is stored as 02 01 00 00.
  for (int i = 0; i < 4; ++i) handle[i] = static_cast<std::uint8_t>(handle_ >> (8 * i));
  IoDataViews views;
  if (request.direction == SCSI_DIRECTION_IN) {
    block.setDataInLength(record.transferLength);
    block.setDataInAllocation(record.dataAllocation);
    views.dataIn = record.dataBuffer.first(record.dataAllocation);
  } else if (request.direction == SCSI_DIRECTION_OUT) {
    block.setDataOutLength(record.transferLength);
    block.setDataOutAllocation(record.dataAllocation);
    views.dataOut = record.dataBuffer.first(record.dataAllocation);
  }
  // The data buffers travel beside the block as views, which only the LSI channel's call takes
  // here; another channel gets the block alone.
  auto* lsi = dynamic_cast<COSVapiLsiFusionMpiChannel*>(channel.get());
  const std::uint32_t answer = lsi != nullptr ? lsi->submitChannelBlock(block, views) : channel->submitChannelBlock(block);
  if (answer != 0) return SCSI_FATAL_ERROR;
  // The moved count is read back after the submit, from the length field of the request's
  // direction.
  const std::uint32_t moved = request.direction == SCSI_DIRECTION_IN ? block.getDataInLength() : block.getDataOutLength();
  takeResults(record, request.direction, moved, 0, {}, 0);
  return SCSI_NO_ERROR;
}

}  // namespace QyrDIF
