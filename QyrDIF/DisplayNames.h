// Fixed display names for numbers the device framework reports: ATA command bytes,
// SCSI opcodes, transfer modes, SATA speeds and bridge kinds.
#pragma once

#include <cstdint>

// "UNKNOWN CMD" for a byte without a name.
const char* AtaCommandName(std::uint8_t command);
// "UNKNOWN CMD" for an opcode without a name.
const char* ScsiCommandName(std::uint8_t opcode);
// "0" to "4", else "Unknown".
const char* PioModeName(std::uint32_t mode);
// "0" to "2", else "Unknown".
const char* MwdmaModeName(std::uint32_t mode);
// "0" to "6", else "Unknown".
const char* UdmaModeName(std::uint32_t mode);
// 0 "150", 1 "300", else "Unknown".
const char* SataSpeedName(std::uint32_t speed);
// "Root", "ATA Passthrough", ... ; "Unknown" for a code without a name.
const char* BridgeApiName(std::int32_t code);
