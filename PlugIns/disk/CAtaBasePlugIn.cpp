// The ATA plug-in base: registrations, dispatch and the completion of shortened
// argument lists, the refresh after every command, error reporting and the
// register displays, r and w. The command families are in CAtaBasePlugInCommands.cpp.
#include "PlugIns/disk/CAtaBasePlugIn.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <iterator>

#include "PlugIns/disk/AtaCommandTable.h"
#include "engine/VarBuffer.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "QyrDIF/DisplayNames.h"
#include "engine/MessageManager.h"
#include "platform/LocalTime.h"

using namespace QyrDIF;
using namespace CommandTable;
using namespace ata;

namespace {

// Size the target list is constructed with. init and clearDerivedLists drop these first entries
// with clear(), and appendToDerivedLists then adds one entry per target.
constexpr std::size_t kInitialListRoom = 20;

// Shown to script writers as the help of the EHata row. The four parameters it describes must keep
// the order in which callAtaErrorHandler pushes its arguments: error code, sent task file,
// returned task file, command type. The abort it promises when no handler exists is carried out in
// reportAtaError.
constexpr const char* kEHataHelp =
    "Error Handler Info\n  On error, this plugin will call the user defined EHata error handler\n  if one exists.  If "
    "one does not exist, it will abort the current script.\nError Handler Format\n  ehCode EHata(eAtaError errorCode, "
    "uint8* stfr, uint8* rtfr, eAtaTfrType cmdType);\nParameters\n  errorcode\n     Error passed into the error "
    "handler.\n\n     ATA_NO_ERROR.\n        Shouldn't get into the error handler with NO_ERROR!\n     "
    "ATA_ID_NOT_FOUND\n        IDNF bit set.\n     ATA_INTERFACE_CRC_ERROR\n        ICRC bit set.\n     "
    "ATA_ABORTED_COMMAND\n        ABRT bit set.\n     ATA_MEDIA_CHANGED\n        MC bit set.\n     "
    "ATA_UNCORRECTABLE_DATA\n        UNC bit set.\n     ATA_MEDIA_CHANGE_REQUESTED\n        MCR bit set.\n     "
    "ATA_NO_MEDIA\n        NM bit set.\n     ATA_WRITE_PROTECTED\n        Write protection is on.\n     "
    "ATA_ERROR_INVALID_HANDLE\n        Device handle from the OS is bogus.\n     ATA_ERROR_INVALID_PARAMETER\n        "
    "At least one parameter is wrong.\n     ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE\n        Driver version "
    "mismatch.  Need driver the same rev as this app.\n     ATA_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION\n        "
    "Buffer allocation length is smaller than the requested data length.\n        This would have caused a buffer "
    "overrun.\n     ATA_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH\n        Data direction flag doesn't match buffer.  "
    "Either a buffer with\n        NO_DATA, or DATA_IN/OUT with a NULL/zero-length buffer.\n     "
    "ATA_ERROR_INCONSISTENT_DATA_LEN\n        Data length provided doesn't match the block count * block size.\n     "
    "ATA_ERROR_COMMAND_TIMEOUT\n        Device timed out.\n     ATA_ERROR_HARDWARE_ACCESS_FAILURE\n        Serious "
    "trouble in the driver.\n     ATA_ERROR_INVALID_MODE_REQUEST\n        ATA mode requested invalid for this device, "
    "or entirely bogus.\n\n  stfr\n     Task File sent to the target as the command to execute.\n\n  rtfr\n     Task "
    "File returned from the target as the response to the command.\n\n  cmdType\n     Command type.\n        TFR28 - "
    "28 bit TFR.\n        TFR48 - 48 bit TFR.\n        NONTFR - Command didn't have a TFR.  Channel commands don't "
    "have TFRs.\n\n\n";

// The error names of the table line.
const char* errorName(std::uint32_t code) {
  // A name here decides how an error is printed: reportAtaError gives codes with a name the table
  // line of errorLine and sends the others, through the null result, to defaultText. A new code
  // needs a case in one of the two functions; a name longer than 17 characters would push the
  // later columns to the right.
  switch (code) {
    case 10: return "COMMAND TIMEOUT";
    case 20: return "STATUS ERROR";
    case 21: return "MEDIA ERROR";
    case 22: return "NO MEDIA";
    case 23: return "ABORTED COMMAND";
    case 24: return "MEDIA CHG REQ";
    case 25: return "ID NOT FOUND";
    case 26: return "MEDIA CHANGED";
    case 27: return "UNCORR DATA";
    case 28: return "CRC ERROR";
    case 29: return "WRITE PROTECT";
    case 30: return "DRQ PENDING";
    case 31: return "DEVICE FAULT";
    case 32: return "DEVICE NOT READY";
    case 33: return "DEVICE BUSY";
    default: return nullptr;
  }
}

const char* typeName(std::uint32_t cmdType) {
  // An unknown type prints as UNK instead of failing, since this text only fills the
  // seven-character Type column of an error line.
  switch (cmdType) {
    case TFR28: return "TFR28";
    case TFR48: return "TFR48";
    case NONTFR: return "NONTFR";
    default: return "UNK";
  }
}

std::string padded(const std::string& text, std::size_t width) {
  // Text is never cut: padded("3", 7) gives "3" and six blanks, while text as long as the width or
  // longer comes back unchanged. The comparison must come first, because the unsigned subtraction
  // would wrap round for longer text and ask for a huge string.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string hex2(std::uint8_t value) {
  // Room for two digits and the terminating zero. The leading zero is kept, so 0x0A gives "0A" and
  // the columns of the error line stay aligned.
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

void formatHex16(std::span<std::uint8_t> out, std::uint16_t value) {
  // Four digits and the terminating zero, so 0x1F becomes "001F". All five bytes are copied, and
  // copy_n does not look at the size of the span, so out must hold at least five bytes.
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  std::copy_n(text, 5, out.begin());
}

void formatHex8(std::span<std::uint8_t> out, std::uint8_t value) {
  // The two-digit form for single registers. It writes three bytes with the terminating zero, and
  // the caller must provide that room.
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  std::copy_n(text, 3, out.begin());
}

}  // namespace

// The rows of the ATA plug-ins, registered after the disk plug-in's: the two types,
// the 77 constants (PIO and DMA twice, as protocol and as transfer kind), the 66
// commands (ids 16-81; the LBA data and verify commands may be closed early by a
// script, pushOmitted completes them), the EHata prototype and the 32 variables.
struct CAtaBasePlugIn::Rows {
  // Pairs the script type id with the integer type that carries it, for the errorcode parameter of
  // the EHata row. It must name the same base type as the eAtaError entry in kTypes.
  static constexpr ScriptType tAtaError{kTypeAtaError, kTypeInt32};
  static constexpr TypeTableEntry kTypes[] = {
      {"eAtaError", kTypeAtaError, kTypeInt32},
      {"eAtaCmdType", kTypeAtaCmdType, kTypeUInt32},
  };
  // Several names lead to one register index, so a script can use either the LBA or the cylinder
  // and sector terms: LBALO, SECTNUM and SNUM all stand for ATA_REG_LBA_LOW, and CYLLO is the same
  // register as LBAMID. When an index changes, its aliases follow, since each entry refers to the
  // ATA_REG name and not to a number.
  static constexpr ConstantTableEntry kConstants[] = {
      constant("DATAIN", ATA_DATAIN),
      constant("DATAOUT", ATA_DATAOUT),
      constant("NODATA", ATA_NODATA),
      constant("TFRLEN", ATA_TASK_FILE_BYTES),
      constant("PIO", ATA_PROTOCOL_PIO),
      constant("DMA", ATA_PROTOCOL_DMA),
      constant("PIO", ATA_MODE_PIO),
      constant("DMA", ATA_MODE_MWDMA),
      constant("UDMA", ATA_MODE_UDMA),
      constant("MULTI", ATA_MODE_MULTI),
      ZKV_CONSTANTS(PIO_MODE_0, PIO_MODE_1, PIO_MODE_2, PIO_MODE_3, PIO_MODE_4, MWDMA_MODE_0, MWDMA_MODE_1,
                    MWDMA_MODE_2, UDMA_MODE_0, UDMA_MODE_1, UDMA_MODE_2, UDMA_MODE_3, UDMA_MODE_4, UDMA_MODE_5,
                    UDMA_MODE_6),
      constant("COMMAND", ATA_REG_COMMAND),
      constant("STATUS", ATA_REG_STATUS),
      constant("STAT", ATA_REG_STATUS),
      constant("FEATURE", ATA_REG_FEATURES),
      constant("ERROR", ATA_REG_ERROR),
      constant("FEATUREEXT", ATA_REG_FEATURES_EXT),
      constant("SECTCOUNT", ATA_REG_COUNT),
      constant("SECTCOUNTEXT", ATA_REG_COUNT_EXT),
      constant("LBALO", ATA_REG_LBA_LOW),
      constant("SECTNUM", ATA_REG_LBA_LOW),
      constant("LBALOEXT", ATA_REG_LBA_LOW_EXT),
      constant("LBAMID", ATA_REG_LBA_MID),
      constant("LBAMIDEXT", ATA_REG_LBA_MID_EXT),
      constant("LBAHI", ATA_REG_LBA_HIGH),
      constant("LBAHIEXT", ATA_REG_LBA_HIGH_EXT),
      constant("DEVHEAD", ATA_REG_DEVICE),
      constant("FEAT", ATA_REG_FEATURES),
      constant("SCNT", ATA_REG_COUNT),
      constant("SCNTEXT", ATA_REG_COUNT_EXT),
      constant("SNUM", ATA_REG_LBA_LOW),
      constant("CYLLO", ATA_REG_LBA_MID),
      constant("CYLHI", ATA_REG_LBA_HIGH),
      constant("DH", ATA_REG_DEVICE),
      constant("CMD", ATA_REG_COMMAND),
      ZKV_CONSTANTS(NONTFR, TFR28, TFR48),
      constant("RSTATUS", ATA_REG_STATUS),
      constant("RSTAT", ATA_REG_STATUS),
      constant("RERROR", ATA_REG_ERROR),
      constant("RERR", ATA_REG_ERROR),
      ZKV_CONSTANTS(ATA_NO_ERROR, ATA_ID_NOT_FOUND, ATA_INTERFACE_CRC_ERROR, ATA_ABORTED_COMMAND, ATA_MEDIA_CHANGED,
                    ATA_UNCORRECTABLE_DATA, ATA_ERROR_WRITE_PROTECTED, ATA_MEDIA_CHANGE_REQUESTED, ATA_NO_MEDIA,
                    ATA_ERROR_INVALID_HANDLE, ATA_ERROR_INVALID_PARAMETER,
                    ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE, ATA_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION,
                    ATA_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH, ATA_ERROR_INCONSISTENT_DATA_LEN, ATA_ERROR_COMMAND_TIMEOUT,
                    ATA_ERROR_HARDWARE_ACCESS_FAILURE, ATA_ERROR_INVALID_MODE_REQUEST, ATA_ERROR_INVALID_PROTOCOL),
      ZKV_CONSTANTS(LBA_28, LBA_48),
  };
  // Counts the entries after the ZKV_CONSTANTS lists are expanded, so a name dropped from or added
  // to one of those lists stops the build until this number is changed too.
  static_assert(std::size(kConstants) == 77);

  // The register displays.
  template <std::size_t I>
  static VarBuffer<unsigned char>* display(CAtaBasePlugIn& plugIn) {
    return &plugIn.displays_[I];
  }

  // The ids tie a row to execute, which asks this table first and leaves ids without a row to the
  // disk plug-in. Rows with required 0 may be called with fewer arguments, and pushOmitted
  // supplies the rest. The four ReadLong and WriteLong rows pass -1 and so ask for every argument:
  // their default text "(BlockSize + 8)" is an expression that pushOmitted does not evaluate, as
  // it would push the plain block size for that name. Parameter names matter for the same reason,
  // because pushOmitted selects by name.
  static constexpr auto kTable = table<Plug>(
      Style{.unknownId = PLUGIN_COMMAND_NOT_FOUND, .helpText1 = "", .helpText2 = nullptr, .documentation = ""},
      {
          command<&Plug::send28>(
              "send28", kTypeInt32,
              {ptr(kTypeUInt8, "ptfr", "tfr"), kDataMode, kProtocol, kBlocks, kBlockSize, kReadBuffer, kTimeout, kDev})
              .id(16)
              .help(kSendHelp),
          command<&Plug::send48>(
              "send48", kTypeInt32,
              {ptr(kTypeUInt8, "ptfr", "tfr"), kDataMode, kProtocol, kBlocks, kBlockSize, kReadBuffer, kTimeout, kDev})
              .id(17)
              .help(kSendHelp),
          command<&Plug::cmd28>("cmd28", kTypeInt32,
                                {kByte("ft", "0"), kByte("sc", "1"), kByte("llo", "0"), kByte("lmid", "0"),
                                 kByte("lhi", "0"), kByte("dh", "0xE0"), kByte("cmd28", "0xEC"), kDataMode, kProtocol,
                                 kBlocks, kBlockSize, kReadBuffer, kTimeout, kDev})
              .id(18)
              .help(kCmdHelp),
          command<&Plug::cmd48>(
              "cmd48", kTypeInt32,
              {kByte("ft", "0"), kByte("sc", "1"), kByte("sce", "0"), kByte("llo", "0"), kByte("lmid", "0"),
               kByte("lhi", "0"), kByte("lloe", "0"), kByte("lmide", "0"), kByte("lhie", "0"), kByte("dh", "0xE0"),
               kByte("cmd48", "0x25"), kDataMode, kProtocol, kBlocks, kBlockSize, kReadBuffer, kTimeout, kDev})
              .id(19)
              .help(kCmdHelp),
          lbaRow<&CAta::readDma, 28>("rdma28", 20, "Read DMA with a 28 bit LBA", kReadBuffer, kBlockSize, 0),
          lbaRow<&CAta::readDmaExt, 48>("rdma48", 21, "Read DMA with a 48 bit LBA", kReadBuffer, kBlockSize, 0),
          lbaRow<&CAta::readSectors, 28>("rpio28", 22, "Read PIO with a 28 bit LBA", kReadBuffer, kBlockSize, 0),
          lbaRow<&CAta::readSectorsExt, 48>("rpio48", 23, "Read PIO with a 48 bit LBA", kReadBuffer, kBlockSize, 0),
          lbaRow<&CAta::readMultiple, 28>("rm28", 24, "Read Multiple with a 28 bit LBA", kReadBuffer, kBlockSize, 0),
          lbaRow<&CAta::readMultipleExt, 48>("rm48", 25, "Read Multiple with a 48 bit LBA", kReadBuffer, kBlockSize, 0),
          lbaRow<&CAta::writeDma, 28, true>("wdma28", 26, "Write DMA with a 28 bit LBA", kWriteBuffer, kBlockSize, 0),
          lbaRow<&CAta::writeDmaExt, 48, true>("wdma48", 27, "Write DMA with a 48 bit LBA", kWriteBuffer, kBlockSize,
                                               0),
          lbaRow<&CAta::writeSectors, 28, true>("wpio28", 28, "Write PIO with a 28 bit LBA", kWriteBuffer, kBlockSize,
                                                0),
          lbaRow<&CAta::writeSectorsExt, 48, true>("wpio48", 29, "Write PIO with a 48 bit LBA", kWriteBuffer,
                                                   kBlockSize, 0),
          lbaRow<&CAta::writeMultiple, 28>("wm28", 30, "Write Multiple with a 28 bit LBA", kWriteBuffer, kBlockSize, 0),
          lbaRow<&CAta::writeMultipleExt, 48>("wm48", 31, "Write Multiple with a 48 bit LBA", kWriteBuffer, kBlockSize,
                                              0),
          command<&Plug::showmode>("showmode", kTypeInt32, {kTimeout, kDev})
              .id(32)
              .help("Displays the current ata modes"),
          command<&Plug::rv28>("rv28", kTypeInt32, {kLba, kBlocks, kBlockSize, kTimeout, kDev})
              .id(33)
              .help("Read Verify with a 28 bit LBA")
              .required(0),
          command<&Plug::rv48>("rv48", kTypeInt32, {kLba, kBlocks, kBlockSize, kTimeout, kDev})
              .id(34)
              .help("Read Verify with a 48 bit LBA")
              .required(0),
          lbaRow<&CAta::readLong, 28>("rl", 35, "ReadLong", kReadBuffer, kLongBlockSize, -1),
          lbaRow<&CAta::writeLong, 28>("wl", 36, "WriteLong", kWriteBuffer, kLongBlockSize, -1),
          lbaRow<&CAta::readLongWithFeature, 36>("rle", 37, "ReadLongExtended", kReadBuffer, kLongBlockSize, -1),
          lbaRow<&CAta::writeLongWithFeature, 36>("wle", 38, "WriteLongExtended", kWriteBuffer, kLongBlockSize, -1),
          sectorRow<&CAta::identifyDevice>("identify", 39, "Identify Device", kReadBuffer, Plug::kFullRefresh),
          command<&Plug::stby>("stby", kTypeInt32, {val(tTimeout, "timePeriod"), kTimeout, kDev})
              .id(40)
              .help("Standby"),
          nonDataRow<&CAta::standbyImmediate>("stbyi", 41, "Standby Immediate"),
          command<&Plug::idle>("idle", kTypeInt32, {val(tTimeout, "timePeriod"), kTimeout, kDev}).id(42).help("Idle"),
          nonDataRow<&CAta::idleImmediate>("idlei", 43, "Idle Immediate"),
          nonDataRow<&CAta::sleep>("sleep", 44, "ATA Sleep"),
          command<&Plug::setf>("setf", kTypeInt32,
                               {kByte("ft", "0"), kByte("sc", "1"), kByte("llo", "0"), kByte("lmid", "0"),
                                kByte("lhi", "0"), kTimeout, kDev})
              .id(45)
              .help("Set features"),
          command<&Plug::dcoactive>("dcoactive", kTypeInt32, {kTimeout, kDev})
              .id(46)
              .help("Drive Configuration Overlay Status"),
          nonDataRow<&CAta::dcoRestore>("dcorestore", 47, "Drive Configuration Overlay Restore"),
          nonDataRow<&CAta::dcoFreezeLock>("dcofreeze", 48, "Drive Configuration Overlay Freeze"),
          sectorRow<&CAta::dcoIdentify>("dcoident", 49, "Drive Configuration Overlay Identify", kReadBuffer),
          sectorRow<&CAta::dcoSet>("dcoset", 50, "Drive Configuration Overlay Set", kWriteBuffer),
          nonDataRow<&CAta::securityFreezeLock>("freezelock", 51, "Lock Device"),
          sectorRow<&CAta::securityUnlockRaw>("unlock", 52, "Unlocks a device", kWriteBuffer, Plug::kCountersAndRate),
          command<&Plug::secUnlock>("sec_unlock", kTypeInt32,
                                    {kByte("compareUserOrMaster"), ptr(kTypeUInt8, "password", "wbuf"), kTimeout, kDev})
              .id(53)
              .help("Unlocks a device"),
          sectorRow<&CAta::securityEraseUnitRaw>("erase", 54, "Prepares device for erase", kWriteBuffer,
                                                 Plug::kCountersAndRate),
          command<&Plug::secErase>(
              "sec_erase", kTypeInt32,
              {kByte("compareUserOrMaster"), kByte("eraseMode"), ptr(kTypeUInt8, "password", "wbuf"), kTimeout, kDev})
              .id(55)
              .help("Prepares device for erase"),
          nonDataRow<&CAta::securityErasePrepare>("eraseprep", 56, "Prepares device for erase"),
          command<&Plug::recal>("recal", kTypeInt32, {kTimeout, kDev}).id(57).help("Recalibrate device"),
          sectorRow<&CAta::securityDisablePasswordRaw>("disablepassword", 58, "Disables the password", kWriteBuffer,
                                                       Plug::kCountersAndRate),
          command<&Plug::secDisablePassword>(
              "sec_disablepassword", kTypeInt32,
              {kByte("compareUserOrMaster"), ptr(kTypeUInt8, "password", "wbuf"), kTimeout, kDev})
              .id(59)
              .help("Disables the password"),
          command<&Plug::secSetPassword>("sec_setpassword", kTypeInt32,
                                         {kByte("compareUserOrMaster"), kByte("securityLevel"), kByte("masterPassRev"),
                                          ptr(kTypeUInt8, "password", "wbuf"), kTimeout, kDev})
              .id(60)
              .help("Prepares device for erase"),
          sectorRow<&CAta::securitySetPasswordRaw>("setpassword", 61, "Prepares device for erase", kWriteBuffer,
                                                   Plug::kCountersAndRate),
          command<&Plug::getChannelUdmaMode>("GetChannelUdmaMode", kTypeInt32, {kDev})
              .id(62)
              .help("Get the UDMA mode for the channel d resides on"),
          sectorRow<&CAta::readBuffer>("readbuffer", 63, "Read Buffer", kReadBuffer, Plug::kCountersAndRate),
          sectorRow<&CAta::writeBuffer>("writebuffer", 64, "Write Buffer", kWriteBuffer, Plug::kCountersAndRate),
          command<&Plug::download>(
              "download", kTypeInt32,
              {val(kTypeUInt32, "subcommand", "0"), kBlocks, kBlockSize, kWriteBuffer, kTimeout, kDev})
              .id(65)
              .help("Download firmware"),
          nonDataRow<&CAta::executeDiagnostic>("execdiag", 66, "Execute Device Diagnostics"),
          nonDataRow<&CAta::flushCache>("flush", 67, "Flush Cache"),
          nonDataRow<&CAta::flushCacheExt>("flushext", 68, "Flush Cache Extended"),
          command<&Plug::readmax28>("readmax28", kTypeInt32, {ptr(tLBA, "lba", "&NativeMax28"), kTimeout, kDev})
              .id(69)
              .help("Read Native Max"),
          command<&Plug::readmax48>("readmax48", kTypeInt32, {ptr(tLBA, "lba", "&NativeMax48"), kTimeout, kDev})
              .id(70)
              .help("Read Native Max Extended"),
          nonDataRow<&CAta::checkPowerMode>("chkpwr", 71, "Check Power"),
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
          command<&Plug::dumptfr>("dumptfr", kTypeVoid,
                                  {buf(kTypeUInt8, "ptfrResult", "rtfr"), val(tAtaCmdType, "cmdType", "TFR48")})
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
          handler("EHata", {val(tAtaError, "errorcode", "0"), ptr(kTypeUInt8, "ptfrSent", "stfr"),
                            ptr(kTypeUInt8, "ptfrResult", "rtfr"), val(tAtaCmdType, "cmdType", "TFR48")})
              .help(kEHataHelp),
          variable<&Plug::tfr_>("tfr", kTypeUInt8, kKindBuffer).id(Plug::kVarTfr),
          variable<&Plug::rtfr_>("rtfr", kTypeUInt8, kKindBuffer).id(Plug::kVarRtfr),
          variable<&Plug::stfr_>("stfr", kTypeUInt8, kKindBuffer).id(Plug::kVarStfr),
          variable<&Plug::retries_>("Retries", kTypeCInt).id(Plug::kVarRetries),
          variable<&Plug::ataMode_>("AtaMode", kTypeCInt).id(Plug::kVarAtaMode),
          variable<&Plug::lbaMode_>("LbaMode", kTypeCInt).id(Plug::kVarLbaMode),
          variable<&Plug::maxLbaMode_>("MaxLbaMode", kTypeCInt).id(Plug::kVarMaxLbaMode),
          variable<&Plug::pioMode_>("PioMode", kTypeCInt).id(Plug::kVarPioMode),
          variable<&Plug::maxPioMode_>("MaxPioMode", kTypeCInt).id(Plug::kVarMaxPioMode),
          variable<&Plug::mwDmaMode_>("MwDmaMode", kTypeCInt).id(Plug::kVarMwDmaMode),
          variable<&Plug::maxMwDmaMode_>("MaxMwDmaMode", kTypeCInt).id(Plug::kVarMaxMwDmaMode),
          variable<&Plug::uDmaMode_>("UDmaMode", kTypeCInt).id(Plug::kVarUDmaMode),
          variable<&Plug::maxUDmaMode_>("MaxUDmaMode", kTypeCInt).id(Plug::kVarMaxUDmaMode),
          variable<&Plug::multiCount_>("MultiCount", kTypeCInt).id(Plug::kVarMultiCount),
          variable<&Plug::maxMultiCount_>("MaxMultiCount", kTypeCInt).id(Plug::kVarMaxMultiCount),
          variable<&Plug::fullFwVersion_>("FullFWVersion", kTypeChar, kKindBuffer).id(Plug::kVarFullFwVersion),
          variable<&Plug::nativeMax28_>("NativeMax28", tLBA).id(Plug::kVarNativeMax28),
          variable<&Plug::nativeMax48_>("NativeMax48", tLBA).id(Plug::kVarNativeMax48),
          variable<&Plug::mode_>("Mode", kTypeUInt8, kKindBuffer).id(Plug::kVarMode),
          variable<&display<0>>("FrEr", kTypeUInt8, kKindBuffer).id(Plug::kVarFrEr),
          variable<&display<1>>("SCnt", kTypeUInt8, kKindBuffer).id(Plug::kVarSCnt),
          variable<&display<2>>("SNum", kTypeUInt8, kKindBuffer).id(Plug::kVarSNum),
          variable<&display<3>>("CyLo", kTypeUInt8, kKindBuffer).id(Plug::kVarCyLo),
          variable<&display<4>>("CyHi", kTypeUInt8, kKindBuffer).id(Plug::kVarCyHi),
          variable<&display<5>>("SDH", kTypeUInt8, kKindBuffer).id(Plug::kVarSDH),
          variable<&display<6>>("CMD", kTypeUInt8, kKindBuffer).id(Plug::kVarCMD),
          variable<&display<7>>("Stat", kTypeUInt8, kKindBuffer).id(Plug::kVarStat),
          variable<&Plug::maxQueueDepth_>("MaxQueueDepth", kTypeInt32).id(Plug::kVarMaxQueueDepth),
          variable<&Plug::queueDepth_>("QueueDepth", kTypeInt32).id(Plug::kVarQueueDepth),
          variable<&Plug::maxQueueTag_>("MaxQueueTag", kTypeInt32).id(Plug::kVarMaxQueueTag),
          variable<&Plug::maxChannelQueueTag_>("MaxChannelQueueTag", kTypeInt32).id(Plug::kVarMaxChannelQueueTag),
          variable<&Plug::activeTagMap_>("ActiveTagMap", kTypeUInt32).id(Plug::kVarActiveTagMap),
      });
};

// The name gains its "ata/" part here, so a derived class passes only the last segment: "apti"
// goes to the disk base as "ata/apti". The eight display buffers are written out one by one
// because each element of the array needs its size; their number must match the register names in
// activate and the display rows of the table.
CAtaBasePlugIn::CAtaBasePlugIn(const std::string& name, const std::string& description, std::uint32_t version,
                               std::uint32_t interfaceFlag, std::uint32_t interfaceCode)
    : CDiskPlugIn("ata/" + name, description, version, interfaceFlag, interfaceCode),
      ataTargetList(kInitialListRoom),
      displays_{VarBuffer<unsigned char>(kDisplayBytes), VarBuffer<unsigned char>(kDisplayBytes),
                VarBuffer<unsigned char>(kDisplayBytes), VarBuffer<unsigned char>(kDisplayBytes),
                VarBuffer<unsigned char>(kDisplayBytes), VarBuffer<unsigned char>(kDisplayBytes),
                VarBuffer<unsigned char>(kDisplayBytes), VarBuffer<unsigned char>(kDisplayBytes)} {}

CAtaBasePlugIn::~CAtaBasePlugIn() = default;

// Rows is defined in this source file, so its tables are reached from elsewhere through this
// function and the next one. Both return views of static data that need no plug-in object to stay
// valid.
std::span<const GeneratedCommandTableEntry> CAtaBasePlugIn::ataCommandRows() { return kCommandRows<Rows::kTable>; }

std::span<const ConstantTableEntry> CAtaBasePlugIn::ataConstantRows() { return Rows::kConstants; }

// The target list is emptied before the base init runs, so no entry from the constructor or from
// an earlier init is left beside targets found later. When the base init fails, the method returns
// before it resets a variable or registers a row.
bool CAtaBasePlugIn::init(const PlugInInitRecord& record) {
  ataTargetList.clear();
  if (!CDiskPlugIn::init(record)) return false;
  for (VarBuffer<unsigned char>* block : {&tfr_, &rtfr_, &stfr_})
    std::fill_n(static_cast<std::uint8_t*>(block->elementAddress(0)), kTfrBytes, 0);
  // The state before a device has been selected. AtaMode 1 and LbaMode 48 make r and w use the
  // sector commands with 48-bit addresses until a full refresh in selectDevice replaces the LBA
  // mode with that of the device. AtaMode is not touched by that refresh.
  const std::pair<VarValue<int>*, int> values[] = {
      {&retries_, 1},   {&ataMode_, 1},      {&lbaMode_, 48},   {&maxLbaMode_, 48},   {&pioMode_, 0},
      {&maxPioMode_, 0}, {&mwDmaMode_, 0},   {&maxMwDmaMode_, 0}, {&uDmaMode_, 0},   {&maxUDmaMode_, 0},
      {&multiCount_, 16}, {&maxMultiCount_, 16}, {&maxQueueDepth_, 0}, {&queueDepth_, 0}, {&maxQueueTag_, 0},
      {&maxChannelQueueTag_, 0},
  };
  for (const auto& [variable, value] : values) variable->setRaw(value);
  nativeMax28_.setRaw(0);
  nativeMax48_.setRaw(0);
  activeTagMap_.setRaw(0);
  setModeText("");
  setFullFwVersion("");
  for (VarBuffer<unsigned char>& display : displays_)
    std::fill_n(static_cast<std::uint8_t*>(display.elementAddress(0)), kDisplayBytes, 0);

  // Types go first because command rows registered below refer to them: EHata takes an eAtaError,
  // and dumptfr an eAtaCmdType. The variables are bound to this object's own members, so the
  // plug-in must outlive their registration.
  registerTypes(Rows::kTypes, static_cast<std::uint32_t>(std::size(Rows::kTypes)));
  registerVariables<Rows::kTable>(*this);
  registerCommands<Rows::kTable>(*this);
  registerConstants2(Rows::kConstants, static_cast<std::uint32_t>(std::size(Rows::kConstants)));
  return true;
}

// Adds the ATA entries after those of the disk plug-in, and nothing beyond the base's work when
// there is no message sink. The sink receives the addresses of members, so later refreshes show up
// without another call, and the members must stay where they are.
void CAtaBasePlugIn::activate() {
  CDiskPlugIn::activate();
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return;
  sink->addInfoItem("Mode", &mode_, 0, 0, true, false);
  sink->addInfoItem("IOs/s", &varIOss, 0, 0, true, false);
  // Position ties a label to its buffer: entry i names displays_[i]. The order must equal that of
  // the display rows in the table and of the values in refreshDisplays, or a register would appear
  // under another one's label.
  static constexpr const char* kNames[] = {"FrEr", "SCnt", "SNum", "CyLo", "CyHi", "SDH", "CMD", "Stat"};
  for (std::size_t i = 0; i < displays_.size(); ++i) sink->addInfoItem(kNames[i], &displays_[i], 2, 0, true, false);
}

// kCheckIndex serves as the mark for "no refresh chosen", as sectorRow has it by default, and is
// turned into kRateOnly. So identify gives a full refresh, rdma28 gives kCountersAndRate, and
// dcoident, which names no kind, gives the rate only.
std::int32_t CAtaBasePlugIn::refreshKindOf(std::uint32_t commandId) {
  const std::int32_t tagged = tagOf<Rows::kTable>(commandId);
  return tagged != kCheckIndex ? tagged : kRateOnly;
}

// Supplies one argument that a script left out. With rdma28(100) the script gives the LBA alone,
// and blocks, BlockSize, pBuf, timeout and dev each come through here. The session variables are
// read at the time of the call, so a changed block size or current device takes effect with the
// next command.
void CAtaBasePlugIn::pushOmitted(const CommandTable::Parameter& omitted, VirtualMachineStack& stack) {
  const std::string_view name = omitted.name;
  // A buffer takes two pushes, the variable and then a 32-bit offset of 0, where a scalar takes
  // one 64-bit push; hence the early return. The default text is the name of the variable to look
  // up, "rbuf" for reads and "wbuf" for writes. Without a mediator a null pointer is pushed, so
  // the stack keeps its layout.
  if (name == "pBuf") {
    PlugInMediator* mediator = getMediator();
    stack.pushPointer(mediator != nullptr ? mediator->findVariable(omitted.defaultText) : nullptr);
    stack.push32(0);
    return;
  }
  std::uint64_t value = 0;
  // A string_view must not be built from a null pointer, and a parameter may have no default text;
  // it is then treated as empty and ends up as 0.
  const std::string_view text = omitted.defaultText != nullptr ? omitted.defaultText : "";
  // The parameter name is tested before the default text, since the five names stand for live
  // session values. For "blocks" the text "b" is not consulted and varBlockCount is read. A name
  // and text that match no branch leave 0.
  if (name == "lba") value = varLba.getRaw();
  else if (name == "blocks") value = varBlockCount.getRaw();
  else if (name == "BlockSize") value = varBlockSize.getRaw();
  else if (name == "timeout") value = varTimeout.getRaw();
  else if (name == "dev") value = varCurDev.getRaw();
  else if (text == "-1") value = ~std::uint64_t{0};  // a literal default: -1, false, true
  else if (text == "true") value = 1;
  stack.push64(value);
}

// The ATA table is asked first, and an id without a row there goes to the disk plug-in. Both paths
// end in refreshAfterCommand, which receives the result as well, so failed commands pass through
// the refresh too and the registers can show what the device returned.
ePlugInError CAtaBasePlugIn::execute(const PlugInCallRecord& record) {
  const ePlugInError result =
      hasRow<Rows::kTable>(record.commandId) ? dispatch<Rows::kTable>(*this, record) : CDiskPlugIn::execute(record);
  return refreshAfterCommand(result, refreshKindOf(record.commandId));
}

// ---- lists and the refresh ----------------------------------------------------------------

void CAtaBasePlugIn::clearDerivedLists(std::size_t room) {
  // clear() empties the list and reserve() sets aside memory without adding entries, so the size
  // is 0 until appendToDerivedLists is called. An index from before the rescan must not be used
  // after this.
  ataTargetList.clear();
  ataTargetList.reserve(room);
}

void CAtaBasePlugIn::appendToDerivedLists(const std::shared_ptr<CTarget>& target) {
  // A target that is not a CAta becomes a null entry and is still appended, so the targets after
  // it keep their index. ataTargetAt later treats such an entry as no device. The list does not
  // keep targets alive: an entry must be locked before use.
  ataTargetList.push_back(std::dynamic_pointer_cast<CAta>(target));
}

std::shared_ptr<CAta> CAtaBasePlugIn::ataTargetAt(std::uint32_t index, bool report) {
  // Gives the caller a shared pointer, which keeps the target alive for the whole command even if
  // a rescan drops it meanwhile. An index past the end, an expired entry and a target of another
  // kind all throw PLUGIN_ILLEGAL_PARAMETER. The message is printed for the index past the end
  // alone, and only when report is set.
  std::shared_ptr<CAta> target = index < ataTargetList.size() ? ataTargetList[index].lock() : nullptr;
  if (!target) {
    if (report && index >= ataTargetList.size()) sessionText("ATA Device index out of range!\n", true);
    throw PLUGIN_ILLEGAL_PARAMETER;
  }
  return target;
}

void CAtaBasePlugIn::setFullFwVersion(const std::string& text) {
  auto* out = static_cast<char*>(fullFwVersion_.elementAddress(0));
  // The whole field is zeroed first, so a shorter text leaves no characters of the previous device
  // behind it. Longer text is cut at the field size.
  std::fill_n(out, kFullFwVersionBytes, '\0');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), kFullFwVersionBytes), out);
}

void CAtaBasePlugIn::setModeText(const std::string& text) {
  auto* out = static_cast<char*>(mode_.elementAddress(0));
  std::fill_n(out, kModeTextBytes, '\0');
  // One byte less than the field is copied, so the zero written by the fill above stays as the
  // terminator however long the text is.
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), kModeTextBytes - 1), out);
}

// The values shown while the selected index leads to no ATA device. LbaMode becomes 0, which is
// neither 28 nor 48, so an r or w sent to some other, valid device number is answered with
// ATA_FATAL_ERROR by transferBlocks until a full refresh sets the mode again.
void CAtaBasePlugIn::noDeviceModes() {
  lbaMode_.setRaw(0);
  maxLbaMode_.setRaw(0);
  pioMode_.setRaw(5);
  mwDmaMode_.setRaw(3);
  uDmaMode_.setRaw(7);
  multiCount_.setRaw(0);
}

void CAtaBasePlugIn::refreshDisplays() {
  const auto* r = static_cast<const std::uint8_t*>(rtfr_.elementAddress(0));
  const auto* s = static_cast<const std::uint8_t*>(stfr_.elementAddress(0));
  // Each word joins the extended register in the high byte to the normal one in the low byte. For
  // the sector count, r[11] = 0x01 and r[10] = 0x08 give 0x0108, shown as "0108". The order is
  // FrEr, SCnt, SNum, CyLo, CyHi, as in displays_.
  shownWords_ = {static_cast<std::uint16_t>(r[9] << 8 | r[1]), static_cast<std::uint16_t>(r[11] << 8 | r[10]),
                 static_cast<std::uint16_t>(r[6] << 8 | r[2]), static_cast<std::uint16_t>(r[7] << 8 | r[3]),
                 static_cast<std::uint16_t>(r[8] << 8 | r[4])};
  // CMD comes from the sent task file and Stat from the returned one, though both are at index 0:
  // that slot carries the command on the way out and the status on the way back.
  shownBytes_ = {r[5], s[0], r[0]};
  for (std::size_t i = 0; i < shownWords_.size(); ++i)
    formatHex16(std::span(static_cast<std::uint8_t*>(displays_[i].elementAddress(0)), kDisplayBytes), shownWords_[i]);
  // The three byte registers follow the five words, hence the offset of 5: SDH goes to
  // displays_[5], CMD to 6 and Stat to 7.
  for (std::size_t i = 0; i < shownBytes_.size(); ++i)
    formatHex8(std::span(static_cast<std::uint8_t*>(displays_[5 + i].elementAddress(0)), kDisplayBytes),
               shownBytes_[i]);
}

// The disk plug-in selects the device first, then the ATA target is looked up under the same
// index. An illegal index does not reach the caller as an error: it is caught here, the variables
// take their no-device values and the method returns normally. With kCheckIndex neither block
// below runs, so the call does no more than this look-up.
void CAtaBasePlugIn::selectDevice(std::uint32_t index, bool report, std::int32_t refreshKind) {
  std::shared_ptr<CAta> target;
  try {
    CDiskPlugIn::selectDevice(index, report, refreshKind);
    target = ataTargetAt(index, report);
  } catch (ePlugInError code) {
    // Only the missing device is absorbed. The bare throw passes other codes on unchanged, since
    // they report failures that the no-device values would hide.
    if (code != PLUGIN_ILLEGAL_PARAMETER) throw;
    noDeviceModes();
    return;
  }
  if (refreshKind == kFullRefresh) {
    pioMode_.setRaw(static_cast<int>(target->getPioMode()));
    maxPioMode_.setRaw(static_cast<int>(target->getMaxPioMode()));
    mwDmaMode_.setRaw(static_cast<int>(target->getMwdmaMode()));
    maxMwDmaMode_.setRaw(static_cast<int>(target->getMaxMwdmaMode()));
    uDmaMode_.setRaw(static_cast<int>(target->getUdmaMode()));
    maxUDmaMode_.setRaw(static_cast<int>(target->getMaxUdmaMode()));
    multiCount_.setRaw(target->getMultipleCount());
    maxMultiCount_.setRaw(target->getMaxMultipleCount());
    lbaMode_.setRaw(static_cast<int>(target->getLbaBits()));
    maxLbaMode_.setRaw(static_cast<int>(target->getLbaBits()));
    // Tags count from 0, so the usable depth is the smaller of the two highest tags plus one. With
    // a channel tag of 31 and a device tag of 15 the depth is min(31, 15) + 1 = 16.
    const auto channelTag = static_cast<int>(target->getChannelProperty());
    const auto queueTag = static_cast<int>(target->getQueueDepth());
    maxChannelQueueTag_.setRaw(channelTag);
    maxQueueTag_.setRaw(queueTag);
    maxQueueDepth_.setRaw(std::min(channelTag, queueTag) + 1);
    setFullFwVersion(target->getVendorIdText());
  }
  // These values change from command to command, so they are renewed by the lighter refresh kinds
  // too, while the modes and limits above wait for a full refresh.
  if (refreshKind == kFullRefresh || refreshKind == kRateOnly || refreshKind == kCountersAndRate) {
    refreshDisplays();
    queueDepth_.setRaw(static_cast<int>(target->getOutstandingCount()));
    activeTagMap_.setRaw(target->getActiveTagMap());
  }
}

// ---- error reporting ------------------------------------------------------------------------

const char* CAtaBasePlugIn::defaultText(std::uint32_t code) {
  // The messages for codes that errorName does not know; reportAtaError asks that function first,
  // and the two sets of codes do not overlap. These messages are printed alone, without time,
  // device or registers. The default case catches a code unknown to both.
  switch (code) {
    case 0: return "No error.  This path should not have been called.  Contact the developer of ZKV for assistance.\n";
    case 1:
      return "ERROR!  Invalid driver handle response from OS.  Contact the developer of ZKV for assistance.\n";
    case 2: return "ERROR!  Invalid parameter response from OS.  Contact the developer of ZKV for assistance.\n";
    case 3: return "ERROR!  Driver version mismatch!\n";
    case 4: return "ERROR!  Data Buffer too small for transfer.  Transfer aborted.\n";
    case 6:
      return "ERROR!  Inconsistent data length requested.\nTypically caused by passing a non-NULL buffer with a zero "
             "length, or vice versa.\n";
    case 7: return "ERROR!  Invalid (probably zero) timeout value!\n";
    case 8:
      return "ERROR!  ZKV Could not allocate enough memory for command.  Contact the developer of ZKV for "
             "assistance.\n";
    case 9: return "ATA Error:\n";
    case 13: return "ERROR!  Invalid protocol requested!\n";
    case 15: return "ERROR!  Command Aborted.\n";
    case 16: return "ERROR!  Unexpected hot plug event.\n";
    case 17:
      return "ERROR!  Attempted to send ATA command to non-ATA device.  Contact the developer of ZKV for "
             "assistance.\n";
    case 18: return "ERROR!  Command canceled before completion!\n";
    case 19: return "ERROR!  Command Not supported.  Contact the developer of ZKV for assistance.\n";
    case 41: return "ERROR!  OS rejected request.\n";
    default: return "ERROR!  Unknown error.  Contact the developer of ZKV for assistance.\n";
  }
}

std::string CAtaBasePlugIn::errorLine(std::uint32_t code, std::span<const std::uint8_t> sent,
                                      std::span<const std::uint8_t> returned, std::uint32_t cmdType,
                                      std::uint32_t count, std::uint32_t device, const std::tm& time) {
  // A code without a name yields a fixed sentence instead of a table line. reportAtaError has made
  // this check already, so the sentence serves other callers.
  const char* name = errorName(code);
  if (name == nullptr) return "ATA error not recognized by ZKV.  Contact developer for assistance.\n";
  // The task files are copied into zeroed arrays of 16 bytes, so the fixed indexes up to 8 used
  // below stay in range when a caller passes a shorter or empty span; absent registers then print
  // as 00.
  std::array<std::uint8_t, 16> s{}, r{};
  std::copy_n(sent.begin(), std::min<std::size_t>(sent.size(), 16), s.begin());
  std::copy_n(returned.begin(), std::min<std::size_t>(returned.size(), 16), r.begin());
  std::string text;
  // The heading is printed with the first error alone, when the count is 1. Its spacing matches
  // the widths below: "Count" and three blanks fill 7 + 1 characters, "Error" and its blanks 17 +
  // 1. A width changed in one place must be changed in the other.
  if (count == 1) text = "\nCount   Error             Dev  Command         Type   Time     Cmd Sta Err LBA\n";
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
  text += padded(std::to_string(count), 7) + " " + padded(name, 17) + " " + padded(std::to_string(device), 3) + "  " +
          padded(AtaCommandName(s[0]), 16) + padded(typeName(cmdType), 7) + padded(clock, 9) + hex2(s[0]) + "  " +
          hex2(r[0]) + "  " + hex2(r[1]) + "  ";
  // With 28 bits the top four address bits sit in the low half of the device register, and its
  // high half is masked off. r[5] = 0xE1, r[4] = 0x23, r[3] = 0x45 and r[2] = 0x67 print as
  // 1234567.
  if (cmdType == TFR28) {
    char nibble[2];
    std::snprintf(nibble, sizeof nibble, "%X", r[5] & 0x0F);
    text += std::string(nibble) + hex2(r[4]) + hex2(r[3]) + hex2(r[2]);
  } else {
    // The extended registers r[8] to r[6] hold the upper 24 bits and r[4] to r[2] the lower 24,
    // giving twelve digits; r[5] is left out because it carries no address bits in this form. With
    // r[6] = 0x01 and the bytes 23, 45, 67 below it, the text is 000001234567. NONTFR errors take
    // this branch too.
    text += hex2(r[8]) + hex2(r[7]) + hex2(r[6]) + hex2(r[4]) + hex2(r[3]) + hex2(r[2]);
  }
  return text + "\n";
}

void CAtaBasePlugIn::printAtaErrorLine(std::uint32_t code, const AtaCommandRecord& record, std::uint32_t cmdType) {
  // The clock, the error count and the device number are gathered here, so that errorLine depends
  // on its arguments alone. addressedDevice_ must have been set by the command beforehand, as
  // transferBlocks does, because the record passed in is not asked for the device.
  std::tm time{};
  platform::localTime(platform::wallClockNow(), time);
  sessionText(errorLine(code, record.sentTaskFile, record.returnedTaskFile, cmdType, varErrorCount.getRaw(),
                        addressedDevice_, time),
              true);
}

std::uint32_t CAtaBasePlugIn::ehCodeToPlugInError(std::uint32_t ehCode) {
  // Only ABORT_SCRIPT stops the script. Any other answer of the handler, DEFAULT_ACTION included,
  // counts as dealt with and lets it go on.
  return ehCode == ABORT_SCRIPT ? PLUGIN_SCRIPT_ABORTED : PLUGIN_NO_ERROR;
}

std::uint32_t CAtaBasePlugIn::callAtaErrorHandler(std::uint32_t code, std::uint32_t cmdType) {
  if (code == 0) return 0;
  PlugInMediator* mediator = getMediator();
  // The handler receives the script variables themselves and not the record, so stfr and rtfr must
  // already hold the registers of the failed command. Without a mediator both references are built
  // from null.
  VariableEntry* sent = mediator != nullptr ? mediator->findVariable("stfr") : nullptr;
  VariableEntry* returned = mediator != nullptr ? mediator->findVariable("rtfr") : nullptr;
  std::deque<ScriptArgument> arguments{
      ScriptArgument::fromInteger(kTypeAtaError, code),
      ScriptArgument::reference(sent, 0),
      ScriptArgument::reference(returned, 0),
      ScriptArgument::fromInteger(kTypeAtaCmdType, cmdType),
  };
  // The answer starts as DEFAULT_ACTION, so it has a defined meaning if the call leaves it alone.
  // A failure of the call itself is returned as it is; among these is PLUGIN_NO_ERROR_HANDLER, by
  // which reportAtaError learns that the script has no EHata.
  std::uint32_t ehCode = DEFAULT_ACTION;
  if (const std::uint32_t called = callScriptFunction("EHata", arguments, ehCode); called != PLUGIN_NO_ERROR)
    return called;
  return ehCodeToPlugInError(ehCode);
}

// Decides what an error does to the script; 0 tells the caller to carry on. Below the error
// threshold the error is printed and the script continues. Once the threshold is reached, EHata
// decides and nothing is printed here, unless no such handler exists: then the error is printed
// and the script is aborted.
std::uint32_t CAtaBasePlugIn::reportAtaError(std::uint32_t code, const AtaCommandRecord& record,
                                             std::uint32_t cmdType) {
  auto print = [&] {
    if (errorName(code) != nullptr)
      printAtaErrorLine(code, record, cmdType);
    else
      sessionText(defaultText(code), true);
  };
  std::uint32_t verdict = PLUGIN_NO_ERROR;
  if (errorThresholdReached()) {
    const std::uint32_t answer = callAtaErrorHandler(code, cmdType);
    if (answer != PLUGIN_NO_ERROR_HANDLER) {
      verdict = answer;
    } else {
      print();
      verdict = PLUGIN_SCRIPT_ABORTED;
    }
  } else {
    print();
  }
  // Comes last on purpose of order: it overrides every verdict formed above, even an abort asked
  // for by the handler. The handler has still been called and the message still printed by then.
  if (continueOnError() != 0) verdict = PLUGIN_NO_ERROR;
  return verdict;
}

// ---- r and w ---------------------------------------------------------------------------------

void CAtaBasePlugIn::transferBlocks(bool write, CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks,
                                    unsigned int blockSize, unsigned int timeout, unsigned int dev) {
  // The look-up throws for a bad index before addressedDevice_ is changed, so that member keeps
  // naming the last device that was really addressed.
  const std::shared_ptr<CAta> target = ataTargetAt(dev, true);
  addressedDevice_ = dev;
  // A block count of 0 is let through because it stands for the largest count. A missing buffer is
  // then caught by the size check below: 256 blocks of 512 bytes need 131072 bytes and 0 are
  // available.
  if (blocks > 0 && (pBuf.data == nullptr || pBuf.byteSize == 0)) throw PLUGIN_ILLEGAL_PARAMETER;
  const int ataMode = ataMode_.getRaw();
  const int lbaMode = lbaMode_.getRaw();
  // 1 selects the sector commands, 4 the multiple commands, and 2 and 3 share the DMA commands in
  // the default case of the switch. The range must be checked here, since that default case would
  // otherwise take any other number as DMA.
  if (ataMode < 1 || ataMode > 4) throw PLUGIN_COMMAND_NOT_EXECUTED;
  AtaBlockRecord record;
  // The cast assigns only the base part of the record, which newRecord prepares with the timeout.
  // The fields for data, LBA and count belong to the block transfer and are filled in after the
  // checks.
  static_cast<AtaCommandRecord&>(record) = newRecord(timeout);
  // An LBA mode other than 28 or 48 goes through the normal error report, so EHata and the
  // continue-on-error setting apply. If the verdict is 0, the method returns without having sent a
  // command. The check also protects the shift by lbaMode further down.
  if (lbaMode != 28 && lbaMode != 48) {
    if (const std::uint32_t verdict = reportAtaError(ATA_FATAL_ERROR, record, NONTFR); verdict != 0)
      throw static_cast<ePlugInError>(verdict);
    return;
  }
  // The checks of the LBA data commands: nothing is cut to fit.
  const bool wide = lbaMode == 48;
  std::uint32_t count = blocks;
  // The limits follow from the width of the count register: 8 bits allow 256 blocks and 16 bits
  // 65536. The register value 0 stands for the full number, so a script's 0 is raised to the limit
  // before it is compared.
  const std::uint32_t limit = wide ? 65536 : 256;
  if (count == 0) count = limit;
  if (count > limit) throw refuse(wide ? "Block count exceeds 48 bit limit!\n" : "Block count exceeds 28 bit limit!\n");
  // The shift is done on a 64-bit value, as a 32-bit one could not hold 2 to the power 48. In
  // 28-bit mode a start address of 268435455 is accepted and 268435456 is refused.
  if (lba >= (std::uint64_t{1} << lbaMode))
    throw refuse(wide ? "LBA exceeds 48 bit limit!\n" : "LBA exceeds 28 bit limit!\n");
  const std::uint32_t available = pBuf.data != nullptr ? pBuf.byteSize : 0;
  // Multiplied in 64 bits: 65536 blocks of 65536 bytes would come out as 0 in 32 bits and pass the
  // comparison. Once needed is known not to exceed the 32-bit buffer size, the cast for
  // transferLength below loses nothing.
  const std::uint64_t needed = std::uint64_t{count} * blockSize;
  if (needed > available) throw refuse("Insufficient buffer size for command requested!\n", PLUGIN_INSUFFICIENT_BUFFER);
  const std::span<std::uint8_t> data(pBuf.ptr(), available);
  record.dataBuffer = data;
  record.transferLength = static_cast<std::uint32_t>(needed);
  record.bufferSize = available;
  record.lba = lba;
  record.blockCount = count;
  // The pattern is written into the script's own buffer, so it is still there after the command.
  // It must come after the checks, because a refused write should leave the buffer as it was, and
  // before the switch, which sends the data.
  if (write && lbaPatternOn()) stampLbaPattern(data, blocks, blockSize, lba);
  // Only the 28-bit sector and DMA commands take the retry flag; the extended and multiple forms
  // have no such parameter, so Retries has no effect on them.
  const bool retry = retries_.getRaw() != 0;
  std::uint32_t code = 0;
  switch (ataMode) {
    case 1:
      code = write ? (wide ? target->writeSectorsExt(record) : target->writeSectors(record, retry))
                   : (wide ? target->readSectorsExt(record) : target->readSectors(record, retry));
      break;
    case 4:
      code = write ? (wide ? target->writeMultipleExt(record) : target->writeMultiple(record))
                   : (wide ? target->readMultipleExt(record) : target->readMultiple(record));
      break;
    default:
      code = write ? (wide ? target->writeDmaExt(record) : target->writeDma(record, retry))
                   : (wide ? target->readDmaExt(record) : target->readDma(record, retry));
      break;
  }
  if (code == 0) return;
  // The type passed here chooses how the address is printed: TFR28 gives seven hex digits and
  // TFR48 twelve. A nonzero verdict leaves as an exception; with 0 the method ends normally, so a
  // script that continues on errors sees no difference in the return from r or w.
  if (const std::uint32_t verdict = reportAtaError(code, record, wide ? TFR48 : TFR28); verdict != 0)
    throw static_cast<ePlugInError>(verdict);
}

// The buffer comes before the address here, unlike the LBA data commands in the table, which start
// with the LBA. The transfer width and protocol come from LbaMode and AtaMode and not from the
// arguments.
void CAtaBasePlugIn::r(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
                       unsigned int timeout, unsigned int dev) {
  transferBlocks(false, pBuf, lba, blocks, BlockSize, timeout, dev);
}

// Same path as r with the direction reversed. This is the direction in which the buffer may be
// stamped with the LBA pattern before it is sent.
void CAtaBasePlugIn::w(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
                       unsigned int timeout, unsigned int dev) {
  transferBlocks(true, pBuf, lba, blocks, BlockSize, timeout, dev);
}
