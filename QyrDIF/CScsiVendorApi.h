// A disk behind a vendor API channel (type 14), such as a member disk of an LSI
// RAID volume. The parent channel runs its commands; the target holds the
// channel's handle of it.
//
// Every request first passes the checks of every SCSI target (validation, the CDB
// copy-out and the write protection's allow-list). A RAID member disk belongs to
// its volume: it is never safe to write, so only what cannot change it is sent
// unless the script allows writes.
#pragma once

#include <cstdint>
#include <memory>

#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/CScsi.h"

namespace QyrDIF {

class CScsiVendorApi : public CScsi {
 public:
  explicit CScsiVendorApi(CDeviceDescriptor& descriptor);
  ~CScsiVendorApi() override;

  // Already open: 3; no parent channel: 5; the channel's handle of the target id:
  // 0, or 1 (no handle).
  std::uint32_t open(std::uint32_t mode) override;
  std::uint32_t execute(ScsiRequest& request) override;

  std::uint32_t adapterHandle() const { return handle_; }

 private:
  std::weak_ptr<CChannel> channel_;
  std::uint32_t handle_ = 0;
};

}  // namespace QyrDIF
