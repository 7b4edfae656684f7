// The ATA command operations of CAta as one table: for each operation its opcode,
// register form, direction, protocol, the error mask and direction its result is
// decoded with, what it counts, and how its address, count and fixed registers
// are laid out. CAta's operations are built from these rows; the few that take
// further arguments (SET FEATURES, the security blocks, the trusted and log
// commands, DOWNLOAD MICROCODE) add their registers to the row's request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "QyrDIF/AtaRecords.h"

namespace QyrDIF {

enum class AtaOp : std::uint8_t {
  // generic builders
  NonData28, NonData48, PioDataIn28, PioDataIn48, PioDataOut28, PioDataOut48, DcoCommand, PioDataCommand,
  NonDataLba28, NonDataLba48, NonDataCount,
  // data transfers
  ReadDma, ReadDmaExt, WriteDma, WriteDmaExt, ReadSectors, ReadSectorsExt, WriteSectors, WriteSectorsExt,
  ReadMultiple, ReadMultipleExt, WriteMultiple, WriteMultipleExt, ReadLong, WriteLong, ReadLongWithFeature,
  WriteLongWithFeature, ReadVerify, ReadVerifyExt,
  // non-data
  DeviceReset, Nop, Recalibrate, Seek, SetMax, SetMaxExt, Standby, StandbyImmediate, Idle, IdleImmediate, Sleep,
  SetFeatures, DcoRestore, DcoFreezeLock, DcoIdentify, DcoSet, SetMultipleMode, CheckPowerMode, ReadNativeMax,
  ReadNativeMaxExt, ExecuteDiagnostic, FlushCache, FlushCacheExt,
  // one block, identification
  VendorCommand, IdentifyDevice, VendorIdentify, ReadBuffer, WriteBuffer, SecurityEraseUnitRaw, SecurityUnlockRaw,
  SecuritySetPasswordRaw, SecurityDisablePasswordRaw,
  // security with a built block
  SecurityDisablePassword, SecurityErasePrepare, SecurityEraseUnit, SecurityFreezeLock, SecuritySetPassword,
  SecurityUnlock,
  // trusted computing
  TrustedSend, TrustedReceive, TrustedSendDma, TrustedReceiveDma,
  // SMART and logs
  SmartCommand, SmartDisable, SmartEnable, SmartReturnStatus, SmartReadLog, SmartWriteLog, SmartReadData,
  SmartExecuteOffline, LogExtCommand, ReadLogExt, WriteLogExt, DownloadMicrocode,
  Count
};

// What a command adds to the device's byte counters: its record's transfer length.
enum class AtaCounting : std::uint8_t { None, Read, Written };

// Where the address comes from.
enum class AtaAddress : std::uint8_t {
  None,
  Block,    // the block record's LBA in the row's form
  Block36,  // READ/WRITE LONG with the feature: bits 35:28 in the features register
  Lba,      // the LBA record's LBA in the row's form
};

// What goes into the count register(s).
enum class AtaCount : std::uint8_t {
  Zero,
  Blocks,  // the block record's count: 8 bits (28-bit form) or 16 bits (48-bit form)
  One,
};

// Direction, decode direction or opcode taken from the operation's arguments.
inline constexpr std::uint8_t kAtaByArgument = 0;

struct AtaOperation {
  AtaOp op;
  const char* name;
  std::uint8_t opcode;     // kAtaByArgument: the caller's opcode
  std::uint8_t form;       // 28 or 48: the request's TFR type
  std::uint8_t direction;  // ATA_NODATA, ATA_DATAIN, ATA_DATAOUT; kAtaByArgument: by the opcode or subcommand
  std::uint8_t protocol;   // ATA_PROTOCOL_PIO, _DMA, _NON_DATA
  std::uint8_t mask;       // error mask of the decode; 0: the execute result unchanged
  std::uint8_t decodeDirection;  // kAtaByArgument: the request's direction
  AtaCounting counting = AtaCounting::None;
  AtaAddress address = AtaAddress::None;
  AtaCount count = AtaCount::Zero;
  std::uint8_t features = 0;
  std::uint8_t device = 0x40;  // LBA mode
  bool retryForm = false;      // the retry flag false selects opcode + 1
  bool smart = false;          // LBA mid and high carry the SMART signature 4Fh, C2h
};

namespace ata_table {

using enum AtaOp;
using enum AtaCounting;
constexpr std::uint8_t PIO = ATA_PROTOCOL_PIO, DMA = ATA_PROTOCOL_DMA, ND = ATA_PROTOCOL_NON_DATA;
constexpr std::uint8_t NONE = ATA_NODATA, IN = ATA_DATAIN, OUT = ATA_DATAOUT, ARG = kAtaByArgument;
constexpr AtaAddress NOADDR = AtaAddress::None, BLOCK = AtaAddress::Block, BLOCK36 = AtaAddress::Block36,
                     LBA = AtaAddress::Lba;
constexpr AtaCount ZERO = AtaCount::Zero, BLOCKS = AtaCount::Blocks, ONE = AtaCount::One;

// op, name, opcode, form, direction, protocol, mask, decode direction, counting, address, count, features,
// device, retry form, SMART signature
inline constexpr std::array<AtaOperation, static_cast<std::size_t>(AtaOp::Count)> kRows{{
    {NonData28, "nonData28", ARG, 28, NONE, ND, 0, 0},
    {NonData48, "nonData48", ARG, 48, NONE, ND, 0, 0},
    {PioDataIn28, "pioDataIn28", ARG, 28, IN, PIO, 0, 0, Read, BLOCK, BLOCKS},
    {PioDataIn48, "pioDataIn48", ARG, 48, IN, PIO, 0, 0, Read, BLOCK, BLOCKS},
    {PioDataOut28, "pioDataOut28", ARG, 28, OUT, PIO, 0, 0, Written, BLOCK, BLOCKS},
    {PioDataOut48, "pioDataOut48", ARG, 48, OUT, PIO, 0, 0, Written, BLOCK, BLOCKS},
    {DcoCommand, "dcoCommand", 0xB1, 28, ARG, PIO, 0x04, ARG, None, NOADDR, ONE},
    {PioDataCommand, "pioDataCommand", ARG, 28, ARG, PIO, 0, 0, None, NOADDR, ONE},
    {NonDataLba28, "nonDataLba28", ARG, 28, NONE, ND, 0, 0, None, LBA},
    {NonDataLba48, "nonDataLba48", ARG, 48, NONE, ND, 0, 0, None, LBA},
    {NonDataCount, "nonDataCount", ARG, 28, NONE, ND, 0, 0},

    {ReadDma, "readDma", 0xC8, 28, IN, DMA, 0xFE, IN, Read, BLOCK, BLOCKS, 0, 0x40, true},
    {ReadDmaExt, "readDmaExt", 0x25, 48, IN, DMA, 0xFE, IN, Read, BLOCK, BLOCKS},
    {WriteDma, "writeDma", 0xCA, 28, OUT, DMA, 0xFE, OUT, Written, BLOCK, BLOCKS, 0, 0x40, true},
    {WriteDmaExt, "writeDmaExt", 0x35, 48, OUT, DMA, 0xFE, OUT, Written, BLOCK, BLOCKS},
    {ReadSectors, "readSectors", 0x20, 28, IN, PIO, 0x7E, IN, Read, BLOCK, BLOCKS, 0, 0x40, true},
    {ReadSectorsExt, "readSectorsExt", 0x24, 48, IN, PIO, 0x7E, IN, Read, BLOCK, BLOCKS},
    {WriteSectors, "writeSectors", 0x30, 28, OUT, PIO, 0x7E, OUT, Written, BLOCK, BLOCKS, 0, 0x40, true},
    {WriteSectorsExt, "writeSectorsExt", 0x34, 48, OUT, PIO, 0x7E, OUT, Written, BLOCK, BLOCKS},
    {ReadMultiple, "readMultiple", 0xC4, 28, IN, PIO, 0x7E, IN, Read, BLOCK, BLOCKS},
    {ReadMultipleExt, "readMultipleExt", 0x29, 48, IN, PIO, 0x7E, IN, Read, BLOCK, BLOCKS},
    {WriteMultiple, "writeMultiple", 0xC5, 28, OUT, PIO, 0x7E, OUT, Written, BLOCK, BLOCKS},
    {WriteMultipleExt, "writeMultipleExt", 0x39, 48, OUT, PIO, 0x7E, OUT, Written, BLOCK, BLOCKS},
    {ReadLong, "readLong", 0x22, 28, IN, PIO, 0x15, IN, Read, BLOCK, BLOCKS, 0, 0xE0, true},
    {WriteLong, "writeLong", 0x32, 28, OUT, PIO, 0x14, OUT, Written, BLOCK, BLOCKS, 0, 0xE0},
    {ReadLongWithFeature, "readLongWithFeature", 0x22, 28, IN, PIO, 0x15, IN, Read, BLOCK36, BLOCKS, 0, 0xE0, true},
    {WriteLongWithFeature, "writeLongWithFeature", 0x32, 28, OUT, PIO, 0x14, OUT, Written, BLOCK36, BLOCKS, 0, 0xE0},
    {ReadVerify, "readVerify", 0x40, 28, NONE, ND, 0x7E, NONE, Read, BLOCK, BLOCKS, 0, 0x40, true},
    {ReadVerifyExt, "readVerifyExt", 0x42, 48, NONE, ND, 0x7E, NONE, Read, BLOCK, BLOCKS},

    {DeviceReset, "deviceReset", 0x08, 28, NONE, ND, 0, 0},
    {Nop, "nop", 0x00, 28, NONE, ND, 0, 0},
    {Recalibrate, "recalibrate", 0x10, 28, NONE, ND, 0, 0},
    {Seek, "seek", 0x70, 28, NONE, ND, 0x3E, NONE, None, LBA},
    {SetMax, "setMax", 0xF9, 28, NONE, ND, 0x14, NONE, None, LBA},
    {SetMaxExt, "setMaxExt", 0x37, 48, NONE, ND, 0x14, NONE, None, LBA},
    {Standby, "standby", 0xE2, 28, NONE, ND, 0x04, NONE},
    {StandbyImmediate, "standbyImmediate", 0xE0, 28, NONE, ND, 0x04, NONE},
    {Idle, "idle", 0xE3, 28, NONE, ND, 0x04, NONE},
    {IdleImmediate, "idleImmediate", 0xE1, 28, NONE, ND, 0x04, NONE},
    {Sleep, "sleep", 0xE6, 28, NONE, ND, 0x04, NONE},
    {SetFeatures, "setFeatures", 0xEF, 28, NONE, ND, 0x04, NONE},
    {DcoRestore, "dcoRestore", 0xB1, 28, NONE, ND, 0x04, NONE, None, NOADDR, ZERO, 0xC0},
    {DcoFreezeLock, "dcoFreezeLock", 0xB1, 28, NONE, ND, 0x04, NONE, None, NOADDR, ZERO, 0xC1},
    {DcoIdentify, "dcoIdentify", 0xB1, 28, IN, PIO, 0x04, IN, None, NOADDR, ONE, 0xC2},
    {DcoSet, "dcoSet", 0xB1, 28, OUT, PIO, 0x04, OUT, None, NOADDR, ONE, 0xC3},
    {SetMultipleMode, "setMultipleMode", 0xC6, 28, NONE, ND, 0x04, NONE},
    {CheckPowerMode, "checkPowerMode", 0xE5, 28, NONE, ND, 0x04, NONE},
    {ReadNativeMax, "readNativeMax", 0xF8, 28, NONE, ND, 0x04, NONE},
    {ReadNativeMaxExt, "readNativeMaxExt", 0x27, 48, NONE, ND, 0x04, NONE},
    {ExecuteDiagnostic, "executeDiagnostic", 0x90, 28, NONE, ND, 0, 0},
    {FlushCache, "flushCache", 0xE7, 28, NONE, ND, 0x04, NONE},
    {FlushCacheExt, "flushCacheExt", 0xEA, 28, NONE, ND, 0x04, NONE},

    {VendorCommand, "vendorCommand", 0x9A, 28, OUT, PIO, 0, 0, None, NOADDR, ONE},
    {IdentifyDevice, "identifyDevice", 0xEC, 28, IN, PIO, 0, 0, None, NOADDR, ONE},
    {VendorIdentify, "vendorIdentify", 0xEC, 28, IN, PIO, 0, 0, None, NOADDR, ONE},
    {ReadBuffer, "readBuffer", 0xE4, 28, IN, PIO, 0x04, IN, None, NOADDR, ONE},
    {WriteBuffer, "writeBuffer", 0xE8, 28, OUT, PIO, 0x04, OUT, None, NOADDR, ONE},
    {SecurityEraseUnitRaw, "securityEraseUnitRaw", 0xF4, 28, OUT, PIO, 0x04, OUT, None, NOADDR, ONE},
    {SecurityUnlockRaw, "securityUnlockRaw", 0xF2, 28, OUT, PIO, 0x04, OUT, None, NOADDR, ONE},
    {SecuritySetPasswordRaw, "securitySetPasswordRaw", 0xF1, 28, OUT, PIO, 0x04, OUT, None, NOADDR, ONE},
    {SecurityDisablePasswordRaw, "securityDisablePasswordRaw", 0xF6, 28, OUT, PIO, 0x04, OUT, None, NOADDR, ONE},

    {SecurityDisablePassword, "securityDisablePassword", 0xF6, 28, OUT, PIO, 0x04, OUT},
    {SecurityErasePrepare, "securityErasePrepare", 0xF3, 28, NONE, ND, 0x04, NONE},
    {SecurityEraseUnit, "securityEraseUnit", 0xF4, 28, OUT, PIO, 0x04, OUT},
    {SecurityFreezeLock, "securityFreezeLock", 0xF5, 28, NONE, ND, 0x04, NONE},
    {SecuritySetPassword, "securitySetPassword", 0xF1, 28, OUT, PIO, 0x04, OUT},
    {SecurityUnlock, "securityUnlock", 0xF2, 28, OUT, PIO, 0x04, OUT},

    {TrustedSend, "trustedSend", 0x5E, 28, OUT, PIO, 0x04, ARG},
    {TrustedReceive, "trustedReceive", 0x5C, 28, IN, PIO, 0x04, ARG},
    {TrustedSendDma, "trustedSendDma", 0x5F, 28, OUT, DMA, 0x04, ARG},
    {TrustedReceiveDma, "trustedReceiveDma", 0x5D, 28, IN, DMA, 0x04, ARG},

    {SmartCommand, "smartCommand", 0xB0, 28, NONE, ND, 0, 0, None, NOADDR, ZERO, 0, 0x40, false, true},
    {SmartDisable, "smartDisable", 0xB0, 28, NONE, ND, 0x04, NONE, None, NOADDR, ZERO, 0xD9, 0x40, false, true},
    {SmartEnable, "smartEnable", 0xB0, 28, NONE, ND, 0x04, NONE, None, NOADDR, ZERO, 0xD8, 0x40, false, true},
    {SmartReturnStatus, "smartReturnStatus", 0xB0, 28, NONE, ND, 0x04, NONE, None, NOADDR, ZERO, 0xDA, 0x40, false,
     true},
    {SmartReadLog, "smartReadLog", 0xB0, 28, IN, PIO, 0x54, IN, None, NOADDR, ZERO, 0xD5, 0x40, false, true},
    // Decoded as the data-out command it is: a write-protect bit is 29.
    {SmartWriteLog, "smartWriteLog", 0xB0, 28, OUT, PIO, 0x14, OUT, None, NOADDR, ZERO, 0xD6, 0x40, false, true},
    {SmartReadData, "smartReadData", 0xB0, 28, IN, PIO, 0x54, IN, None, NOADDR, ONE, 0xD0, 0x40, false, true},
    {SmartExecuteOffline, "smartExecuteOffline", 0xB0, 28, NONE, ND, 0x14, IN, None, NOADDR, ZERO, 0xD4, 0x40, false,
     true},
    {LogExtCommand, "logExtCommand", ARG, 48, ARG, PIO, 0, 0},
    {ReadLogExt, "readLogExt", 0x2F, 48, IN, PIO, 0x54, IN},
    {WriteLogExt, "writeLogExt", 0x3F, 48, OUT, PIO, 0x14, OUT},
    {DownloadMicrocode, "downloadMicrocode", 0x92, 28, OUT, PIO, 0x04, OUT},
}};

}  // namespace ata_table

inline constexpr const auto& kAtaOperations = ata_table::kRows;

constexpr const AtaOperation& ataOperation(AtaOp op) { return kAtaOperations[static_cast<std::size_t>(op)]; }

// Every row stands at its operation's place.
consteval bool ataRowsInOrder() {
  for (std::size_t i = 0; i < kAtaOperations.size(); ++i)
    if (static_cast<std::size_t>(kAtaOperations[i].op) != i) return false;
  return true;
}
static_assert(ataRowsInOrder(), "the ATA operation rows must follow AtaOp");

}  // namespace QyrDIF
