/*
 * Holds the part of a request that concrete transports share: submitCommon vets the block, seeds
 * its result registers, counts it and hands back a time stamp, which the plain submit drops.
 */
#include "QyrDIF/CTransport.h"

#include <algorithm>

#include "platform/IoClock.h"

namespace QyrDIF {

CTransport::CTransport(std::string devicePath) : devicePath_(std::move(devicePath)) {}

CTransport::~CTransport() = default;

std::uint32_t CTransport::openPath(const std::string& path) {
  if (path.empty()) return TRANSPORT_NO_PATH;
  devicePath_ = path;
  return open(0);
}

bool CTransport::setDataViews(DriverIoBlock&, IoDataViews) { return false; }

std::uint32_t CTransport::submitCommon(DriverIoBlock& block, std::int64_t& submitStamp) {
  if (block.getSize() != io_block::kBlockBytes || block.getVersion() != io_block::kBlockVersion) return TRANSPORT_BAD_BLOCK;
  // The returned registers start as the registers sent.
  if (block.getFunction() == io_block::kFunctionAtaTaskFile)
    std::copy_n(block.command().begin(), 16, block.resultData().begin());
  // Counted only once the block has passed the check, so a refused block must not be paired with
  // requestCompleted: the unsigned count would wrap below 0.
  outstandingCount_.fetch_add(1, std::memory_order_acq_rel);
  submitStamp = static_cast<std::int64_t>(platform::ioNow());
  return TRANSPORT_OK;
}

std::uint32_t CTransport::submit(DriverIoBlock& block) {
  std::int64_t stamp = 0;
  return submitCommon(block, stamp);
}

}  // namespace QyrDIF
