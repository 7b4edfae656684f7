#include "RWInt/RwUnlock.h"

#include "RWInt/CYub2.h"
#include "platform/VendorSettings.h"

std::uint8_t unlockWithSettingKey(CRwDevice& device, RwCommand& command, std::uint8_t lun) {
  // A Yub2 drive takes the two bytes of its own setting, which CYub2 reads itself.
  if (dynamic_cast<CYub2*>(&device) != nullptr) return device.UnlockUnit(command, UnlockUnitArgs{.lun = lun});
  const auto key = platform::vendorSettings().diagUnlock;
  if (!key) return RW_STATUS_INVALID_PARAMETER;
  return device.UnlockUnit(command, UnlockUnitArgs{.lun = lun, .key = *key});
}
