// The native targets' common part and the native SCSI target.
//
// A native target is a drive on a native channel: its open asks the channel for a
// device handle (its target id is the address), its close gives the handle back,
// and its requests run on the adapter's kernel transport, which it reaches through
// the channel and never owns. A target whose parent is not a native channel opens
// without a handle; its requests then answer "not open". A drive is safe to write
// unless the driver reports it in use at open.
#pragma once

#include <cstdint>
#include <memory>

#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/CScsi.h"

namespace QyrDIF {

class NativeTargetLink {
 public:
  // 3 with a handle held, 5 without a parent, 0 (no handle) under another kind of
  // parent; otherwise the channel's open-device: 0, or 1 with the handle cleared.
  std::uint32_t open(const CDevice& target);
  // 4 without a handle; 5 (handle cleared) without a native channel; otherwise the
  // channel's close-device: 0 gives 0, 2 gives 4, anything else 10. The handle is
  // cleared in every case.
  std::uint32_t close(const CDevice& target);

  std::uint32_t handle() const { return handle_; }
  // The disk is used by the system (the driver says so at open): not safe to write.
  bool inUse() const { return inUse_; }
  // The channel above, locked for the caller; none when it is another kind or gone.
  static std::shared_ptr<CNativeChannel> channelOf(const CDevice& target);

 private:
  std::uint32_t handle_ = 0;
  bool inUse_ = false;
};

class CScsiNative : public CScsi {
 public:
  explicit CScsiNative(CDeviceDescriptor& descriptor);
  ~CScsiNative() override;

  std::uint32_t open(std::uint32_t mode) override;
  std::uint32_t close() override;
  // Checked by the base first (nothing refused is sent); the driver's answer
  // mapped to an eScsiError; sense capped at the result area's 252 bytes.
  std::uint32_t execute(ScsiRequest& request) override;
  std::uint32_t submitIoBlock(DriverIoBlock& block) override;

  std::uint32_t deviceHandle() const { return link_.handle(); }

  // The driver's status and the transport's result as an eScsiError.
  static std::uint32_t mapResult(std::uint32_t transportCode, std::uint32_t driverStatus);

 private:
  NativeTargetLink link_;
};

}  // namespace QyrDIF
