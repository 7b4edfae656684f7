// The command table of the ATA plug-ins (ids 16-81), registered after the disk
// table in the generated row format: the LBA data and verify rows may be closed
// early by a script, and the plug-in fills in the rest from its variables.
#pragma once

#include <cstdint>

#include "PlugIns/disk/CAtaBasePlugIn.h"
#include "PlugIns/disk/DiskCommandTypes.h"
#include "PlugIns/framework/CommandTable.h"

namespace ata {

using Plug = CAtaBasePlugIn;
using namespace CommandTable;

using disk::tLBA, disk::tTimeout, disk::tDevIndex;
inline constexpr ScriptType tAtaCmdType{Plug::kTypeAtaCmdType, kTypeUInt32};

using disk::kTimeout, disk::kDev, disk::kLba;
inline constexpr Parameter kBlocks = val(kTypeSizeT, "blocks", "b");
inline constexpr Parameter kBlockSize = val(kTypeSizeT, "BlockSize", "BlockSize");
inline constexpr Parameter kLongBlockSize = val(kTypeSizeT, "BlockSize", "(BlockSize + 8)");
inline constexpr Parameter kReadBuffer = ptr(kTypeUInt8, "pBuf", "rbuf");
inline constexpr Parameter kWriteBuffer = ptr(kTypeUInt8, "pBuf", "wbuf");
inline constexpr Parameter kDataMode = val(kTypeInt32, "dataMode", "DATAIN");
inline constexpr Parameter kProtocol = val(kTypeInt32, "protocol", "PIO");
consteval Parameter kByte(const char* name, const char* text = nullptr) { return val(kTypeUInt8, name, text); }
consteval Parameter kWord(const char* name) { return val(kTypeUInt16, name, "0"); }

// The LBA data rows, in the order lbaData<Row> names them.
enum LbaDataRow : int {
  kRdma28, kRdma48, kRpio28, kRpio48, kRm28, kRm48, kWdma28, kWdma48, kWpio28, kWpio48, kWm28, kWm48,
  kRl, kWl, kRle, kWle,
};
// The one-sector rows, as sector<Row> names them.
enum SectorRow : int {
  kIdentify, kReadBuffer_, kWriteBuffer_, kDcoIdent, kDcoSet, kUnlock, kErase, kDisablePassword, kSetPassword,
};
// The non-data rows, as nonData<Row> names them.
enum NonDataRow : int {
  kStbyi, kIdlei, kSleep, kDcoRestore, kDcoFreeze, kFreezeLock, kErasePrep, kRecal, kExecDiag, kFlush, kFlushExt,
  kChkPwr,
};

inline constexpr const char* kSendHelp = "Send the command contained in pTFR";
inline constexpr const char* kCmdHelp = "Send the command passed in the args";

template <int Row>
consteval auto lbaRow(const char* name, std::uint32_t id, const char* help, Parameter buffer, Parameter size,
                      std::int32_t required) {
  return command<&Plug::lbaData<Row>>(name, kTypeInt32, {kLba, kBlocks, size, buffer, kTimeout, kDev})
      .id(id)
      .help(help)
      .required(required);
}
template <int Row>
consteval auto sectorRow(const char* name, std::uint32_t id, const char* help, Parameter buffer) {
  return command<&Plug::sector<Row>>(name, kTypeInt32, {buffer, kTimeout, kDev}).id(id).help(help);
}
template <int Row>
consteval auto nonDataRow(const char* name, std::uint32_t id, const char* help) {
  return command<&Plug::nonData<Row>>(name, kTypeInt32, {kTimeout, kDev}).id(id).help(help);
}

inline constexpr auto kAtaCommands = table(
    Style{.unknownId = PLUGIN_COMMAND_NOT_FOUND, .registration = Registration::kGenerated, .helpText1 = "",
          .helpText2 = nullptr, .documentation = ""},
    {
        command<&Plug::send28>("send28", kTypeInt32,
                               {ptr(kTypeUInt8, "ptfr", "tfr"), kDataMode, kProtocol, kBlocks, kBlockSize, kReadBuffer,
                                kTimeout, kDev})
            .id(16)
            .help(kSendHelp),
        command<&Plug::send48>("send48", kTypeInt32,
                               {ptr(kTypeUInt8, "ptfr", "tfr"), kDataMode, kProtocol, kBlocks, kBlockSize, kReadBuffer,
                                kTimeout, kDev})
            .id(17)
            .help(kSendHelp),
        command<&Plug::cmd28>("cmd28", kTypeInt32,
                              {kByte("ft", "0"), kByte("sc", "1"), kByte("llo", "0"), kByte("lmid", "0"),
                               kByte("lhi", "0"), kByte("dh", "0xE0"), kByte("cmd28", "0xEC"), kDataMode, kProtocol,
                               kBlocks, kBlockSize, kReadBuffer, kTimeout, kDev})
            .id(18)
            .help(kCmdHelp),
        command<&Plug::cmd48>("cmd48", kTypeInt32,
                              {kByte("ft", "0"), kByte("sc", "1"), kByte("sce", "0"), kByte("llo", "0"),
                               kByte("lmid", "0"), kByte("lhi", "0"), kByte("lloe", "0"), kByte("lmide", "0"),
                               kByte("lhie", "0"), kByte("dh", "0xE0"), kByte("cmd48", "0x25"), kDataMode, kProtocol,
                               kBlocks, kBlockSize, kReadBuffer, kTimeout, kDev})
            .id(19)
            .help(kCmdHelp),
        lbaRow<kRdma28>("rdma28", 20, "Read DMA with a 28 bit LBA", kReadBuffer, kBlockSize, 0),
        lbaRow<kRdma48>("rdma48", 21, "Read DMA with a 48 bit LBA", kReadBuffer, kBlockSize, 0),
        lbaRow<kRpio28>("rpio28", 22, "Read PIO with a 28 bit LBA", kReadBuffer, kBlockSize, 0),
        lbaRow<kRpio48>("rpio48", 23, "Read PIO with a 48 bit LBA", kReadBuffer, kBlockSize, 0),
        lbaRow<kRm28>("rm28", 24, "Read Multiple with a 28 bit LBA", kReadBuffer, kBlockSize, 0),
        lbaRow<kRm48>("rm48", 25, "Read Multiple with a 48 bit LBA", kReadBuffer, kBlockSize, 0),
        lbaRow<kWdma28>("wdma28", 26, "Write DMA with a 28 bit LBA", kWriteBuffer, kBlockSize, 0),
        lbaRow<kWdma48>("wdma48", 27, "Write DMA with a 48 bit LBA", kWriteBuffer, kBlockSize, 0),
        lbaRow<kWpio28>("wpio28", 28, "Write PIO with a 28 bit LBA", kWriteBuffer, kBlockSize, 0),
        lbaRow<kWpio48>("wpio48", 29, "Write PIO with a 48 bit LBA", kWriteBuffer, kBlockSize, 0),
        lbaRow<kWm28>("wm28", 30, "Write Multiple with a 28 bit LBA", kWriteBuffer, kBlockSize, 0),
        lbaRow<kWm48>("wm48", 31, "Write Multiple with a 48 bit LBA", kWriteBuffer, kBlockSize, 0),
        command<&Plug::showmode>("showmode", kTypeInt32, {kTimeout, kDev}).id(32).help("Displays the current ata modes"),
        command<&Plug::rv28>("rv28", kTypeInt32, {kLba, kBlocks, kBlockSize, kTimeout, kDev})
            .id(33)
            .help("Read Verify with a 28 bit LBA")
            .required(0),
        command<&Plug::rv48>("rv48", kTypeInt32, {kLba, kBlocks, kBlockSize, kTimeout, kDev})
            .id(34)
            .help("Read Verify with a 48 bit LBA")
            .required(0),
        lbaRow<kRl>("rl", 35, "ReadLong", kReadBuffer, kLongBlockSize, -1),
        lbaRow<kWl>("wl", 36, "WriteLong", kWriteBuffer, kLongBlockSize, -1),
        lbaRow<kRle>("rle", 37, "ReadLongExtended", kReadBuffer, kLongBlockSize, -1),
        lbaRow<kWle>("wle", 38, "WriteLongExtended", kWriteBuffer, kLongBlockSize, -1),
        sectorRow<kIdentify>("identify", 39, "Identify Device", kReadBuffer),
        command<&Plug::stby>("stby", kTypeInt32, {val(tTimeout, "timePeriod"), kTimeout, kDev}).id(40).help("Standby"),
        nonDataRow<kStbyi>("stbyi", 41, "Standby Immediate"),
        command<&Plug::idle>("idle", kTypeInt32, {val(tTimeout, "timePeriod"), kTimeout, kDev}).id(42).help("Idle"),
        nonDataRow<kIdlei>("idlei", 43, "Idle Immediate"),
        nonDataRow<kSleep>("sleep", 44, "ATA Sleep"),
        command<&Plug::setf>("setf", kTypeInt32,
                             {kByte("ft", "0"), kByte("sc", "1"), kByte("llo", "0"), kByte("lmid", "0"),
                              kByte("lhi", "0"), kTimeout, kDev})
            .id(45)
            .help("Set features"),
        command<&Plug::dcoactive>("dcoactive", kTypeInt32, {kTimeout, kDev})
            .id(46)
            .help("Drive Configuration Overlay Status"),
        nonDataRow<kDcoRestore>("dcorestore", 47, "Drive Configuration Overlay Restore"),
        nonDataRow<kDcoFreeze>("dcofreeze", 48, "Drive Configuration Overlay Freeze"),
        sectorRow<kDcoIdent>("dcoident", 49, "Drive Configuration Overlay Identify", kReadBuffer),
        sectorRow<kDcoSet>("dcoset", 50, "Drive Configuration Overlay Set", kWriteBuffer),
        nonDataRow<kFreezeLock>("freezelock", 51, "Lock Device"),
        sectorRow<kUnlock>("unlock", 52, "Unlocks a device", kWriteBuffer),
        command<&Plug::secUnlock>("sec_unlock", kTypeInt32,
                                  {kByte("compareUserOrMaster"), ptr(kTypeUInt8, "password", "wbuf"), kTimeout, kDev})
            .id(53)
            .help("Unlocks a device"),
        sectorRow<kErase>("erase", 54, "Prepares device for erase", kWriteBuffer),
        command<&Plug::secErase>("sec_erase", kTypeInt32,
                                 {kByte("compareUserOrMaster"), kByte("eraseMode"), ptr(kTypeUInt8, "password", "wbuf"),
                                  kTimeout, kDev})
            .id(55)
            .help("Prepares device for erase"),
        nonDataRow<kErasePrep>("eraseprep", 56, "Prepares device for erase"),
        nonDataRow<kRecal>("recal", 57, "Recalibrate device"),
        sectorRow<kDisablePassword>("disablepassword", 58, "Disables the password", kWriteBuffer),
        command<&Plug::secDisablePassword>("sec_disablepassword", kTypeInt32,
                                           {kByte("compareUserOrMaster"), ptr(kTypeUInt8, "password", "wbuf"),
                                            kTimeout, kDev})
            .id(59)
            .help("Disables the password"),
        command<&Plug::secSetPassword>("sec_setpassword", kTypeInt32,
                                       {kByte("compareUserOrMaster"), kByte("securityLevel"), kByte("masterPassRev"),
                                        ptr(kTypeUInt8, "password", "wbuf"), kTimeout, kDev})
            .id(60)
            .help("Prepares device for erase"),
        sectorRow<kSetPassword>("setpassword", 61, "Prepares device for erase", kWriteBuffer),
        command<&Plug::getChannelUdmaMode>("GetChannelUdmaMode", kTypeInt32, {kDev})
            .id(62)
            .help("Get the UDMA mode for the channel d resides on"),
        sectorRow<kReadBuffer_>("readbuffer", 63, "Read Buffer", kReadBuffer),
        sectorRow<kWriteBuffer_>("writebuffer", 64, "Write Buffer", kWriteBuffer),
        command<&Plug::download>("download", kTypeInt32,
                                 {val(kTypeUInt32, "subcommand", "0"), kBlocks, kBlockSize, kWriteBuffer, kTimeout, kDev})
            .id(65)
            .help("Download firmware"),
        nonDataRow<kExecDiag>("execdiag", 66, "Execute Device Diagnostics"),
        nonDataRow<kFlush>("flush", 67, "Flush Cache"),
        nonDataRow<kFlushExt>("flushext", 68, "Flush Cache Extended"),
        command<&Plug::readmax28>("readmax28", kTypeInt32, {ptr(tLBA, "lba", "&NativeMax28"), kTimeout, kDev})
            .id(69)
            .help("Read Native Max"),
        command<&Plug::readmax48>("readmax48", kTypeInt32, {ptr(tLBA, "lba", "&NativeMax48"), kTimeout, kDev})
            .id(70)
            .help("Read Native Max Extended"),
        nonDataRow<kChkPwr>("chkpwr", 71, "Check Power"),
        command<&Plug::seek>("seek", kTypeInt32, {kLba, kTimeout, kDev}).id(72).help("Seek"),
        command<&Plug::setmax28>("setmax28", kTypeInt32, {kLba, kTimeout, kDev}).id(73).help("Set Max Native 28"),
        command<&Plug::setmax48>("setmax48", kTypeInt32, {kLba, kTimeout, kDev}).id(74).help("Set Max Native 48"),
        command<&Plug::readlogext>("readlogext", kTypeInt32,
                                   {kWord("logAddress"), kWord("logoffset"), kWord("logsc"), kBlocks, kBlockSize,
                                    kReadBuffer, kTimeout, kDev})
            .id(75)
            .help("Read Log Extended"),
        command<&Plug::writelogext>("writelogext", kTypeInt32,
                                    {kWord("logAddress"), kWord("logoffset"), kWord("logsc"), kBlocks, kBlockSize,
                                     kWriteBuffer, kTimeout, kDev})
            .id(76)
            .help("Write Log Extended"),
        command<&Plug::dumptfr>("dumptfr", kTypeVoid, {buf(kTypeUInt8, "ptfrResult", "rtfr"),
                                                       val(tAtaCmdType, "cmdType", "TFR48")})
            .id(77)
            .help("Dump Tfrs"),
        command<&Plug::setmode>("setmode", kTypeVoid,
                                {val(kTypeUInt32, "mode", "UDMA"), kByte("value", "UDMA_MODE_5"), kTimeout, kDev})
            .id(78)
            .help("Set Mode (PIO, DMA, UDMA, MULTI)"),
        command<&Plug::getmode>("getmode", kTypeCInt, {val(kTypeUInt32, "mode", "UDMA"), kTimeout, kDev})
            .id(79)
            .help("Get Mode (PIO, DMA, UDMA, MULTI)"),
        command<&Plug::vtrpout>("vtrpout", kTypeInt32,
                                {kWriteBuffer, val(kTypeSizeT, "bufSize", "bufLen"), kTimeout, kDev})
            .id(80)
            .help("Send VTRP Packet"),
        command<&Plug::vtrpin>("vtrpin", kTypeInt32,
                               {kReadBuffer, val(kTypeSizeT, "bufSize", "bufLen"), kTimeout, kDev})
            .id(81)
            .help("Retrieve VTRP Packet"),
    });

inline constexpr bool hasAtaCommand(std::uint32_t id) { return hasRow<kAtaCommands>(id); }

}  // namespace ata
