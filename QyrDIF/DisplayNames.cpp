/*
 * Turns command bytes, transfer modes, link speeds and bridge codes into short display texts.
 * Command names come from two sparse lists that the compiler expands into 256-entry tables, so a
 * lookup is one array read; modes index a small digit list, while speeds and bridge codes are
 * chosen by branches. Each function answers a string literal, never null, which callers must not
 * free. A value without a name yields a fallback text instead of an error.
 */
#include "QyrDIF/DisplayNames.h"

#include <array>

namespace {

// A row carries its own code, so the lists may have gaps and their order does not affect the
// lookup.
struct Name {
  std::uint8_t command;
  const char* text;
};

constexpr Name kAtaCommands[] = {
    {0x00, "NOP"},
    {0x04, "ATA SET"},
    {0x08, "ATAPI RESET"},
    {0x10, "RECAL"},
    {0x20, "READ RETRY"},
    {0x21, "READ"},
    {0x22, "RLONG RETRY"},
    {0x23, "READ LONG"},
    {0x24, "READ EXT"},
    {0x25, "RDMA EXT"},
    {0x26, "RDMA QUEUE EXT"},
    {0x27, "READ MAX EXT"},
    {0x29, "READ MULTI EXT"},
    {0x2F, "READ LOG EXT"},
    {0x30, "WRITE RETRY"},
    {0x31, "WRITE"},
    {0x32, "WLONG RETRY"},
    {0x33, "WRITE LONG"},
    {0x34, "WRITE EXT"},
    {0x35, "WDMA EXT"},
    {0x36, "WDMA QUEUE EXT"},
    {0x37, "SET MAX EXT"},
    {0x39, "WRITE MULTI EXT"},
    {0x3C, "WRITE SECTV"},
    {0x3F, "WRITE LOG EXT"},
    {0x40, "READ VER RET"},
    {0x41, "READ VER"},
    {0x42, "READ VER EXT"},
    {0x50, "FORMAT TRACK"},
    {0x5C, "PIO TRUSTED RECEIVE"},
    {0x5D, "DMA TRUSTED RECEIVE"},
    {0x5E, "PIO TRUSTED SEND"},
    {0x5F, "DMA TRUSTED SEND"},
    {0x60, "READ FPDMA QUEUED"},
    {0x61, "WRITE FPDMA QUEUED"},
    {0x70, "SEEK"},
    {0x90, "EXEC DIAG"},
    {0x91, "INIT PARM"},
    {0x92, "DOWNLOAD"},
    {0xA0, "ATAPI COMMAND"},
    {0xA1, "ATAPI ID"},
    {0xB0, "SMART"},
    {0xB1, "DEV CFG"},
    {0xC4, "READ MULTI"},
    {0xC5, "WRITE MULTI"},
    {0xC6, "SET MULTI"},
    {0xC7, "RDMA QUEUE"},
    {0xC8, "RDMA RETRY"},
    {0xC9, "RDMA"},
    {0xCA, "WDMA RETRY"},
    {0xCB, "WDMA"},
    {0xCC, "WDMA QUEUE"},
    {0xDA, "GET MED STAT"},
    {0xDB, "ACK MED CHG"},
    {0xDC, "POST BOOT"},
    {0xDD, "PRE BOOT"},
    {0xDE, "DOOR LOCK"},
    {0xDF, "DOOR UNLOCK"},
    {0xE0, "STANDBY IMM"},
    {0xE1, "IDLE IMM"},
    {0xE2, "STANDBY"},
    {0xE3, "IDLE"},
    {0xE4, "READ BUFFER"},
    {0xE5, "CHK PWR"},
    {0xE6, "SLEEP"},
    {0xE7, "FLUSH CACHE"},
    {0xE8, "WRITE BUFFER"},
    {0xEA, "FLUSH CACHE"},
    {0xEC, "IDENTIFY"},
    {0xEE, "IDENTIFY DMA"},
    {0xEF, "SET FEATURES"},
    {0xF1, "SET PASS"},
    {0xF2, "UNLOCK"},
    {0xF3, "SEC ERASE PREP"},
    {0xF4, "SECURE ERASE"},
    {0xF5, "FREEZE LOCK"},
    {0xF6, "DISABLE PASS"},
    {0xF8, "READ MAX"},
    {0xF9, "SET MAX"},
};

// Kept apart from the ATA list because the same byte means different commands: 0x25 is RDMA EXT
// there and READ CAPACITY10 here. Only the opcode is matched, so every service action sent under
// 0x9E shows as READ CAPACITY16.
constexpr Name kScsiCommands[] = {
    {0x00, "TEST UNIT READY"},
    {0x01, "REZERO UNIT"},
    {0x03, "REQUEST SENSE"},
    {0x04, "FORMAT UNIT"},
    {0x07, "REASSIGN BLOCKS"},
    {0x08, "READ6"},
    {0x0A, "WRITE6"},
    {0x0B, "SEEK6"},
    {0x12, "INQUIRY"},
    {0x15, "MODE SELECT6"},
    {0x1A, "MODE SENSE6"},
    {0x1B, "START STOP UNIT"},
    {0x1C, "RECEIVE DIAGNOSTIC"},
    {0x1D, "SEND DIAGNOSTIC"},
    {0x25, "READ CAPACITY10"},
    {0x28, "READ10"},
    {0x2A, "WRITE10"},
    {0x2B, "SEEK10"},
    {0x2E, "WRITE AND VERIFY10"},
    {0x2F, "VERIFY10"},
    {0x37, "READ DEFECT DATA10"},
    {0x3B, "WRITE BUFFER"},
    {0x3C, "READ BUFFER"},
    {0x3E, "READ LONG"},
    {0x3F, "WRITE LONG"},
    {0x41, "WRITE SAME10"},
    {0x4C, "LOG SELECT"},
    {0x4D, "LOG SENSE"},
    {0x55, "MODE SELECT10"},
    {0x5A, "MODE SENSE10"},
    {0x88, "READ16"},
    {0x8A, "WRITE16"},
    {0x8E, "WRITE AND VERIFY16"},
    {0x8F, "VERIFY16"},
    {0x93, "WRITE SAME16"},
    {0x9E, "READ CAPACITY16"},
    {0xA2, "SECURITY PROTOCOL IN"},
    {0xAA, "WRITE12"},
    {0xAE, "WRITE AND VERIFY12"},
    {0xAF, "VERIFY12"},
    {0xB5, "SECURITY PROTOCOL OUT"},
    {0xB7, "READ DEFECT DATA12"},
    {0xC6, "READ DRIVE RAM"},
    {0xC7, "SMART COMMANDS"},
    {0xC8, "PROCESS PLIST"},
    {0xC9, "PHY SEEK C9"},
    {0xCA, "READ SECTOR"},
    {0xCB, "WRITE SECTOR"},
    {0xCE, "READ TRACK"},
    {0xCF, "WRITE TRACK"},
    {0xD0, "READ ETF"},
    {0xD1, "WRITE ETF"},
    {0xD4, "RWCONT ADD SPC 8"},
    {0xD8, "FORMAT TRACK"},
    {0xD9, "SEEK PROFILE"},
    {0xDB, "MODIFY U320 DATA DESKEW"},
    {0xDC, "SWEEP U320 ACK"},
    {0xDE, "RAM POINTERS"},
    {0xDF, "UNLOCK UNIT"},
    {0xE0, "SEND VTRP PACKET"},
    {0xE1, "RETRIEVE VTRP PACKET"},
    {0xE6, "DUMP SMART PAGES WFU"},
    {0xE7, "EMC ADD SERVO DEFECT"},
    {0xF1, "COE READ TRACK"},
    {0xF2, "CONTROL FEATURE"},
    {0xF6, "SEND SERVO COMMAND"},
    {0xFA, "RWCONT ADD SPC 16"},
    {0xFC, "READ WRITE CHANNEL"},
};

// Expands a sparse list into a table indexed directly by the command byte. If two rows carried the
// same code, the later one would silently win.
template <std::size_t N>
constexpr std::array<const char*, 256> nameTable(const Name (&names)[N]) {
  std::array<const char*, 256> table{};
  // Value initialisation leaves null pointers, so every slot gets the fallback before the known
  // names overwrite theirs; in the other order the names would be lost.
  for (auto& entry : table) entry = "UNKNOWN CMD";
  for (const Name& name : names) table[name.command] = name.text;
  return table;
}

// Being constexpr, both tables are built by the compiler and are ready before any static
// constructor could ask for a name.
constexpr auto kAtaNameTable = nameTable(kAtaCommands);
constexpr auto kScsiNameTable = nameTable(kScsiCommands);

// Each text equals its index, and the last index, 6, is the largest limit modeName may be given.
constexpr const char* kDigits[] = {"0", "1", "2", "3", "4", "5", "6"};

// The limit is inclusive: with highest 4, mode 4 gives "4" and mode 5 gives "Unknown". A negative
// number converted to the unsigned parameter becomes huge and is also "Unknown".
const char* modeName(std::uint32_t mode, std::uint32_t highest) { return mode <= highest ? kDigits[mode] : "Unknown"; }

}  // namespace

// A uint8_t cannot exceed 255, so the 256-entry table needs no range check.
const char* AtaCommandName(std::uint8_t command) { return kAtaNameTable[command]; }

const char* ScsiCommandName(std::uint8_t opcode) { return kScsiNameTable[opcode]; }

const char* PioModeName(std::uint32_t mode) { return modeName(mode, 4); }

const char* MwdmaModeName(std::uint32_t mode) { return modeName(mode, 2); }

const char* UdmaModeName(std::uint32_t mode) { return modeName(mode, 6); }

// The argument is an index counted from 0, not a rate: 1 gives "300", while passing 300 gives
// "Unknown".
const char* SataSpeedName(std::uint32_t speed) {
  if (speed == 0) return "150";
  if (speed == 1) return "300";
  return "Unknown";
}

const char* BridgeApiName(std::int32_t code) {
  switch (code) {
    case 2: return "Root";
    case 3: return "ATA Passthrough";
    case 4: return "SCSI Passthrough";
    case 5: return "ATA Native";
    // Three codes share this text, as 13 and 14 share theirs, so a name cannot be mapped back to
    // one code.
    case 6:
    case 8:
    case 9: return "Channel?";
    case 7: return "SCSI Native";
    case 10: return "SCSI Tarnwell";
    case 11: return "SCSI Vokhal";
    case 13:
    case 14: return "SCSI Vendor";
    case 15: return "SCSI LSI Fusion";
    default: return "Unknown";
  }
}
