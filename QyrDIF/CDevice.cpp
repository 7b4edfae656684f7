/*
 * Implements what the nodes of the device tree share: an address copied from the descriptor, a
 * weak link to the parent node, and calls passed on to an optional transport. A node without a
 * transport still opens, but its close and submitIoBlock report failure. CTarget adds the drive's
 * command sets, target type and write protection, and asks its parent for the queue depth.
 */
#include "QyrDIF/CDevice.h"

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/CodeMaps.h"

namespace QyrDIF {

CDevice::CDevice() = default;

CDevice::CDevice(CDeviceDescriptor* descriptor) : descriptor_(descriptor) {
  if (descriptor != nullptr) {
    // Copied once: renumbering the descriptor later does not reach a node that already exists.
    portNumber_ = descriptor->portNumber;
    pathId_ = descriptor->pathId;
    targetId_ = descriptor->targetId;
    lun_ = descriptor->lun;
  }
}

CDevice::~CDevice() = default;

// The parent's node must already be set on its descriptor when this runs, or the link stays empty.
// The link is weak, so a child does not keep its parent alive.
void CDevice::adoptParentOf(const CDeviceDescriptor& descriptor) {
  const CDeviceDescriptor* parent = descriptor.parent();
  parentDevice_ = parent != nullptr ? parent->device() : nullptr;
}

void CDevice::countRead(std::uint64_t bytes) {
  lastBytesRead_ = bytes;
  bytesReadTotal_ += bytes;
}

void CDevice::countWritten(std::uint64_t bytes) {
  lastBytesWritten_ = bytes;
  bytesWrittenTotal_ += bytes;
}

std::uint32_t CDevice::open(std::uint32_t mode) {
  if (!transport_) return DEVICE_OK;
  return kDeviceOpenAnswers(transport_->open(mode));
}

std::uint32_t CDevice::close() {
  if (!transport_) return DEVICE_FAILURE;
  return kDeviceCloseAnswers(transport_->close());
}

std::shared_ptr<CDevice> CDevice::getParentDevice(std::uint32_t& code) const {
  std::shared_ptr<CDevice> parent = parentDevice_.lock();
  code = parent ? std::uint32_t{DEVICE_OK} : std::uint32_t{DEVICE_NO_PARENT};
  return parent;
}

void CDevice::setTimeout(std::uint32_t seconds) {
  if (seconds != 0) timeoutSeconds_ = seconds;
}

std::uint32_t CDevice::getTimeout() const { return timeoutSeconds_; }

std::uint32_t CDevice::submitIoBlock(DriverIoBlock& block) {
  if (!transport_) return TRANSPORT_NOT_OPEN;
  return transport_->submit(block);
}

std::uint32_t CDevice::getDriverPriority() {
  // The question climbs while a parent is alive, so a node's own value counts only at the top.
  if (std::shared_ptr<CDevice> parent = parentDevice_.lock()) return parent->getDriverPriority();
  return driverPriority_;
}

std::uint32_t CDevice::getChannelTransferModes(ChannelModeRecord& modes, std::uint32_t) {
  modes = ChannelModeRecord{};
  return DEVICE_NOT_SUPPORTED;
}

CTarget::CTarget(CDeviceDescriptor& descriptor) : CDevice(&descriptor) {
  nodeKind_ = NODE_KIND_TARGET;
  adoptParentOf(descriptor);
  safeToWrite_ = !descriptor.isProtected;
  modelText_ = descriptor.modelText;
}

CTarget::~CTarget() = default;

void CTarget::addCommandSet(std::int32_t code) { commandSets_.push_back(code); }

void CTarget::setTargetType(std::int32_t code) { targetType_ = code; }

std::vector<std::int32_t> CTarget::getCommandSets() const { return commandSets_; }

std::int32_t CTarget::getTargetType() const { return targetType_; }

std::uint32_t CTarget::getChannelProperty() {
  std::uint32_t code = 0;
  const std::shared_ptr<CDevice> parent = getParentDevice(code);
  // The cast gives null both for no parent and for a parent of another class, so the code from
  // getParentDevice need not be checked.
  auto* channel = dynamic_cast<CNativeChannel*>(parent.get());
  if (channel == nullptr) return 0;
  std::int32_t depth = 0;
  if (channel->getQueueDepth(depth) != 0 || depth < 0) return 0;
  return static_cast<std::uint32_t>(depth);
}

bool CTarget::isPresent() { return true; }

}  // namespace QyrDIF
