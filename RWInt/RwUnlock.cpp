#include "RWInt/RwUnlock.h"

#include "platform/VendorSettings.h"

std::uint8_t unlockWithSettingKey(CRwDevice& device, RwCommand& command, std::uint8_t lun) {
  const auto key = platform::vendorSettings().diagUnlock;
  if (!key) return RW_STATUS_INVALID_PARAMETER;
  return device.UnlockUnit(command, UnlockUnitArgs{.lun = lun, .key = *key});
}
