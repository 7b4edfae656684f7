// The unlock of the diagnostic commands as the script command UnlockUnit sends it:
// the key is the vendor setting diag_unlock, never a value of the script's (which
// LockUnlockDiagnostics sends through the same operation). Without the setting
// nothing is sent and the answer is RW_STATUS_INVALID_PARAMETER.
#pragma once

#include <cstdint>

#include "RWInt/CRwDevice.h"

std::uint8_t unlockWithSettingKey(CRwDevice& device, RwCommand& command, std::uint8_t lun);
