/*
 * Holds the parent bridge weakly, so the target does not keep its adapter alive; open accepts a
 * parent of any kind, not just that bridge.
 */
#include "QyrDIF/CScsiTarnwell.h"

namespace QyrDIF {

CScsiTarnwell::CScsiTarnwell(CDeviceDescriptor& descriptor) : CScsi(descriptor) {
  setTargetType(TARGET_TYPE_TARNWELL);
  addCommandSet(COMMAND_SET_SCSI);
  std::uint32_t code = 0;
  parentBridge_ = std::dynamic_pointer_cast<CScsiTarnwellBridge>(getParentDevice(code));
}

CScsiTarnwell::~CScsiTarnwell() = default;

std::uint32_t CScsiTarnwell::open(std::uint32_t) {
  std::uint32_t code = 0;
  return getParentDevice(code) ? 0 : 5;
}

}  // namespace QyrDIF
