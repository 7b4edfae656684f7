// The target of a Tarnwell adapter's channel (type 12). It answers every command
// itself with 1 (not supported): commands to the maker's adapter go through the
// adapter's own exchange, which no operation of the target reaches.
#pragma once

#include <cstdint>
#include <memory>

#include "QyrDIF/CScsi.h"
#include "QyrDIF/CScsiTarnwellHba.h"

namespace QyrDIF {

class CScsiTarnwell : public CScsi {
 public:
  explicit CScsiTarnwell(CDeviceDescriptor& descriptor);
  ~CScsiTarnwell() override;

  // 5 without a parent, otherwise 0; nothing is opened.
  std::uint32_t open(std::uint32_t mode) override;
  std::uint32_t close() override { return 4; }
  std::uint32_t execute(ScsiRequest&) override { return SCSI_ERROR_NOT_SUPPORTED; }

  // The adapter bridge above; null when there is none.
  std::shared_ptr<CScsiTarnwellBridge> parentBridge() const { return parentBridge_.lock(); }

 private:
  std::weak_ptr<CScsiTarnwellBridge> parentBridge_;
};

}  // namespace QyrDIF
