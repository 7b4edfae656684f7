// The plug-in's tables (commands, constants, types, variables, the error-handler
// prototype) in the one row form, and the commands that do not reach the drive.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "PlugIns/RWInt/CRWIntPlugIn.h"
#include "PlugIns/disk/DiskCommandTypes.h"
#include "RWInt/RwUnlock.h"
#include "platform/RegularFile.h"

using namespace CommandTable;
using P = CRWIntPlugIn;

namespace {

constexpr ScriptTypeCode kTypeRWintIndex = 17, kTypeTimeoutCode = 18, kTypeEHRWIntError = 19;
constexpr ScriptType tTimeout{kTypeTimeoutCode, kTypeUInt32};
constexpr ScriptType tEHRWIntError{kTypeEHRWIntError, kTypeUInt32};
constexpr ScriptType tDev = disk::tDevIndex;

// The failure value of BufferXor and SymbolXor: the low 32 bits set.
constexpr std::int64_t kXorFailed = 0xFFFFFFFFll;

// The plug-in error of a buffer argument that cannot supply `bytes` (3 for none,
// 12 for too few), else 0.
ePlugInError bufferError(const ReferencedBytes& b, std::uint32_t bytes) {
  if (!b.named) return PLUGIN_INVALID_VARIABLE_LIST;
  if (bytes != 0 && (b.data == nullptr || b.size < bytes)) return PLUGIN_RUNTIME_BOUNDARY;
  return PLUGIN_NO_ERROR;
}

// A text into the first `size` bytes of a buffer, the rest of them zero.
void copyText(unsigned char* buffer, std::uint32_t size, const std::string& text) {
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text.data(), std::min<std::size_t>(size, text.size()));
}

constexpr const char* kHandlerHelp =
    "Default Error Handler Info\n"
    "  Called when an RWInt drive command fails (and after every command at REPORT_DEBUG).\n"
    "  Return IGNORE_ERROR or ABORT_OPERATION to go on silently, ABORT_SCRIPT to stop the\n"
    "  script, DEFAULT_ACTION to have the failure reported at the report level.\n"
    "Error Handler Format\n"
    "  ehCode EHrwint(EHRWIntError errorcode)\n"
    "Parameters\n"
    "  RWINT_PI_TARGET_OR_PARAMETER_ERROR     the target refused the request or a parameter\n"
    "  RWINT_PI_ERROR_TARGET_WRITE_PROTECTED  the target is write protected\n"
    "  RWINT_PI_FATAL_ERROR                   any other failure\n"
    "  RWINT_PI_STATUS_NOT_GOOD               the drive answered a status that is not good\n"
    "  RWINT_PI_TIMEOUT_ERROR                 the command or the selection timed out\n"
    "  RWINT_PI_VORM_ERROR                    the diagnostic response packet is not valid\n"
    "  RWINT_PI_PDIAG_ERROR                   the diagnostic packet could not be sent or retrieved\n"
    "Globals\n"
    "  RWEHcdb, RWEHcdbLen        the CDB or task file of the failed command\n"
    "  RWEHsbuf, RWEHsbufLen      its status or sense bytes (at most 100)\n"
    "  RWEHsdfb, RWEHsdfbLen      the request packet\n"
    "  RWEHspkt, RWEHspktLen      the command that sent the request\n"
    "  RWEHrpkt, RWEHrpktLen      the command that retrieved the response\n"
    "  RWEHvtrp, RWEHvtrpLen      the response packet\n"
    "  RWEHstatus                 the RW status of the command\n"
    "  RWEHprotocol               the protocol of its trace\n";

}  // namespace

#define STATUS_TAIL                                                                                            \
  ptr(kTypeUInt8, "pBuf"), val(kTypeSizeT, "bufSize"), ptr(kTypeUInt8, "pStatus", "refbuf"), val(tTimeout, "tTimeout"), \
      val(tDev, "dev")
#define SENSE_TAIL                                                                                              \
  ptr(kTypeUInt8, "pBuf"), val(kTypeSizeT, "bufSize"), ptr(kTypeUInt8, "pSense"), val(kTypeSizeT, "senseLen"), \
      val(tTimeout, "tTimeout"), val(tDev, "dev")

struct CRWIntPlugIn::Rows {
  static constexpr TypeTableEntry kTypes[] = {{"tRWintIndex", kTypeRWintIndex, kTypeUInt32},
                                              {"tTimeout", kTypeTimeoutCode, kTypeUInt32},
                                              {"EHRWIntError", kTypeEHRWIntError, kTypeUInt32}};
  static constexpr ConstantTableEntry kConstants[] = {
      ZKV_CONSTANTS(FIRMWARE_YUB2, FIRMWARE_TESK2, FIRMWARE_TESK3),
      constant("ENABLE_FEATURE", 1), constant("DISABLE_FEATURE", 0),
      constant("DISABLE_ALL_ZAP", 0), constant("ENABLE_READ_ZAP_ONLY", 1), constant("ENABLE_WRITE_ZAP_ONLY", 2),
      constant("ENABLE_ALL_ZAP", 3),
      constant("TCC_DISABLE_BACKGROUND_UPDATE", 0), constant("TCC_ENABLE_BACKGROUND_UPDATE", 1),
      constant("TCC_FREEZE_BACKGROUND_UPDATE_SET_DEFAULTS", 2), constant("TCC_FORCE_UPDATE_RESTART_TIMER", 3),
      constant("TCC_LOCK_READ_CHANNEL_REG_ACCESS", 4), constant("TCC_UNLOCK_READ_CHANNEL_REG_ACCESS", 5),
      constant("NO_OPERATION", 0), constant("LOW_MARGIN", 1), constant("NORMAL_OPERATION", 2),
      constant("HIGH_MARGIN", 3),
      constant("BYTE_ADDRESSING", 0), constant("WORD_ADDRESSING", 1),
      ZKV_CONSTANTS(REPORT_NOTHING, REPORT_STATUS, REPORT_SENSE, REPORT_PROTOCOL, REPORT_ALL, REPORT_DEBUG),
      ZKV_CONSTANTS(RWINT_PI_NO_ERROR, RWINT_PI_TARGET_OR_PARAMETER_ERROR, RWINT_PI_ERROR_TARGET_WRITE_PROTECTED,
                    RWINT_PI_FATAL_ERROR, RWINT_PI_STATUS_NOT_GOOD, RWINT_PI_TIMEOUT_ERROR, RWINT_PI_VORM_ERROR,
                    RWINT_PI_PDIAG_ERROR),
#define ZKV_RWINT_STATUS_CONSTANT(name, value) constant(#name, value),
      ZKV_RW_STATUS_CODES(ZKV_RWINT_STATUS_CONSTANT)
#undef ZKV_RWINT_STATUS_CONSTANT
  };
  static_assert(std::size(kConstants) == 106);

  static constexpr auto kTable = table<CRWIntPlugIn>(Style{.unknownId = PLUGIN_NO_ERROR}, {
        command<&P::initCommand>("Init", kTypeVoid,
                {val(kTypeUInt32, "firmware", "FIRMWARE_TESK2"), val(kTypeUInt32, "dev")})
            .id(47),
        command<&P::reportLevel>("ReportLevel", kTypeVoid, {val(kTypeUInt32, "Level", "REPORT_NOTHING")}).id(76),
        command<&P::senseCommand<RwOperation::TestUnitReady>>("TestUnitReady", kTypeUInt8,
                {SENSE_TAIL})
            .id(83),
        command<&P::unlockUnit>("UnlockUnit", kTypeUInt8,
                {val(kTypeUInt32, "key", "0"), val(kTypeUInt8, "lun", "0"), STATUS_TAIL})
            .id(87),
        command<&P::statusCommand<RwOperation::UnlockUnit, &UnlockUnitArgs::key, &UnlockUnitArgs::lun>>("LockUnlockDiagnostics", kTypeUInt8,
                {val(kTypeUInt32, "key", "0"), val(kTypeUInt8, "lun", "0"), STATUS_TAIL})
            .id(48),
        command<&P::startStopUnit<1>>("StartUnit", kTypeUInt8,
                {val(kTypeUInt8, "immediate", "1"), SENSE_TAIL})
            .id(81),
        command<&P::startStopUnit<0>>("StopUnit", kTypeUInt8,
                {val(kTypeUInt8, "immediate", "1"), SENSE_TAIL})
            .id(82),
        command<&P::statusCommand<RwOperation::WriteTrack, &WriteTrackArgs::Head, &WriteTrackArgs::Cyl, &WriteTrackArgs::Offset, &WriteTrackArgs::RepeatCnt, &WriteTrackArgs::XFR, &WriteTrackArgs::DC, &WriteTrackArgs::AC, &WriteTrackArgs::HS, &WriteTrackArgs::C_SD, &WriteTrackArgs::LBA>>("WriteTrack", kTypeUInt8,
                {val(kTypeUInt8, "Head", "0"), val(kTypeUInt32, "Cyl", "0"), val(kTypeUInt16, "Offset", "0"), val(kTypeUInt8, "RepeatCnt", "1"), val(kTypeUInt8, "XFR", "1"), val(kTypeUInt8, "DC", "0"), val(kTypeUInt8, "AC", "0"), val(kTypeUInt8, "HS", "0"), val(kTypeUInt8, "C_SD", "0"), val(kTypeUInt8, "LBA", "0"), STATUS_TAIL})
            .id(101),
        command<&P::statusCommand<RwOperation::ReadTrack, &ReadTrackArgs::Head, &ReadTrackArgs::Cyl, &ReadTrackArgs::Offset, &ReadTrackArgs::RepeatCnt, &ReadTrackArgs::XFR, &ReadTrackArgs::RDGT, &ReadTrackArgs::C_SD, &ReadTrackArgs::LBA>>("ReadTrack", kTypeUInt8,
                {val(kTypeUInt8, "Head", "0"), val(kTypeUInt32, "Cyl", "0"), val(kTypeUInt16, "Offset", "0"), val(kTypeUInt8, "RepeatCnt", "1"), val(kTypeUInt8, "XFR", "1"), val(kTypeUInt8, "RDGT", "0"), val(kTypeUInt8, "C_SD", "0"), val(kTypeUInt8, "LBA", "0"), STATUS_TAIL})
            .id(72),
        command<&P::statusCommand<RwOperation::EraseTrack, &EraseTrackArgs::Cyl, &EraseTrackArgs::Head, &EraseTrackArgs::Seek, &EraseTrackArgs::AC_DC>>("EraseTrack", kTypeUInt8,
                {val(kTypeUInt32, "Cyl", "0"), val(kTypeUInt8, "Head", "0"), val(kTypeUInt8, "Seek", "0"), val(kTypeUInt8, "AC_DC", "0"), STATUS_TAIL})
            .id(38),
        command<&P::fastIODataCollection>("FastIODataCollection", kTypeUInt8,
                {val(kTypeUInt32, "Cyl", "0"), val(kTypeUInt8, "Head", "0"), val(kTypeUInt8, "Random", "0"), val(kTypeUInt8, "Unformatted", "0"), val(kTypeUInt8, "DisableSeek", "0"), val(kTypeUInt8, "LimitWedgeTransferSize", "0"), val(kTypeUInt8, "LimitNumberOfTransferWedges", "0"), val(kTypeUInt16, "WriteStartingWedgeIndex", "0"), val(kTypeUInt32, "WedgeTransferSize", "0"), val(kTypeUInt16, "NumberOfWedgesToTransferOnWrite", "0"), val(kTypeUInt16, "NumberOfRevolutionsToTakeData", "0"), val(kTypeUInt32, "WriteDataRepeatLength", "0"), val(kTypeUInt16, "ReadStartingWedgeIndex", "0"), val(kTypeUInt16, "NumberOfWedgesToTransferOnRead", "0"), val(kTypeUInt16, "FaultMask", "0"), val(kTypeUInt8, "ReturnReadChanneldata", "0"), val(kTypeUInt8, "ReturnServodata", "0"), val(kTypeUInt8, "RetrieveDataWhileWriting", "0"), val(kTypeUInt8, "RetrieveDataWhileReading", "0"), val(kTypeUInt32, "ServoIndexsParm1", "0"), val(kTypeUInt32, "ServoIndexsParm2", "0"), val(kTypeUInt32, "ServoIndexsParm3", "0"), val(kTypeUInt16, "ReadChannelRegisterAdd1", "0"), val(kTypeUInt16, "ReadChannelRegisterBank1", "0"), val(kTypeUInt16, "ReadChannelRegisterAdd2", "0"), val(kTypeUInt16, "ReadChannelRegisterBank2", "0"), val(kTypeUInt16, "ReadChannelRegisterAdd3", "0"), val(kTypeUInt16, "ReadChannelRegisterBank3", "0"), ptr(kTypeUInt8, "DataBufferToRepeat"), STATUS_TAIL})
            .id(39),
        command<&P::senseCommand<RwOperation::ModeSense6, &ModeSenseArgs::pageCode, &ModeSenseArgs::allocationLength, &ModeSenseArgs::subPageCode, &ModeSenseArgs::DBD, &ModeSenseArgs::LLBAA, &ModeSenseArgs::PC>>("ModeSense6", kTypeUInt8,
                {val(kTypeUInt8, "pageCode", "0"), val(kTypeUInt16, "allocationLength", "0"), val(kTypeUInt8, "subPageCode", "0"), val(kTypeUInt8, "DBD", "0"), val(kTypeUInt8, "LLBAA", "0"), val(kTypeUInt8, "PC", "0"), SENSE_TAIL})
            .id(53),
        command<&P::senseCommand<RwOperation::ModeSense10, &ModeSenseArgs::pageCode, &ModeSenseArgs::allocationLength, &ModeSenseArgs::subPageCode, &ModeSenseArgs::DBD, &ModeSenseArgs::LLBAA, &ModeSenseArgs::PC>>("ModeSense10", kTypeUInt8,
                {val(kTypeUInt8, "pageCode", "0"), val(kTypeUInt16, "allocationLength", "0"), val(kTypeUInt8, "subPageCode", "0"), val(kTypeUInt8, "DBD", "0"), val(kTypeUInt8, "LLBAA", "0"), val(kTypeUInt8, "PC", "0"), SENSE_TAIL})
            .id(52),
        command<&P::senseCommand<RwOperation::ModeSelect6, &ModeSelectArgs::parameterListLen, &ModeSelectArgs::PF, &ModeSelectArgs::SP>>("ModeSelect6", kTypeUInt8,
                {val(kTypeUInt16, "parameterListLen", "0"), val(kTypeUInt8, "PF", "0"), val(kTypeUInt8, "SP", "0"), SENSE_TAIL})
            .id(51),
        command<&P::senseCommand<RwOperation::ModeSelect10, &ModeSelectArgs::parameterListLen, &ModeSelectArgs::PF, &ModeSelectArgs::SP>>("ModeSelect10", kTypeUInt8,
                {val(kTypeUInt16, "parameterListLen", "0"), val(kTypeUInt8, "PF", "0"), val(kTypeUInt8, "SP", "0"), SENSE_TAIL})
            .id(50),
        command<&P::statusCommand<RwOperation::PhysicalSeek, &PhysicalSeekArgs::head, &PhysicalSeekArgs::cyl, &PhysicalSeekArgs::offset, &PhysicalSeekArgs::CYC, &PhysicalSeekArgs::RD, &PhysicalSeekArgs::ST_DP, &PhysicalSeekArgs::DS, &PhysicalSeekArgs::ANYC, &PhysicalSeekArgs::MR, &PhysicalSeekArgs::DCR, &PhysicalSeekArgs::SAVO, &PhysicalSeekArgs::Rev>>("PhysicalSeek", kTypeUInt8,
                {val(kTypeUInt8, "head", "0"), val(kTypeUInt32, "cyl", "0"), val(kTypeInt16, "offset", "0"), val(kTypeUInt8, "CYC", "0"), val(kTypeUInt8, "RD", "1"), val(kTypeUInt8, "ST_DP", "0"), val(kTypeUInt8, "DS", "0"), val(kTypeUInt8, "ANYC", "0"), val(kTypeUInt8, "MR", "0"), val(kTypeUInt8, "DCR", "0"), val(kTypeUInt8, "SAVO", "0"), val(kTypeUInt16, "Rev", "1"), STATUS_TAIL})
            .id(54),
        command<&P::statusCommand<RwOperation::LogicalSeek, &LogicalSeekArgs::LBA, &LogicalSeekArgs::offset, &LogicalSeekArgs::RD, &LogicalSeekArgs::ST, &LogicalSeekArgs::MR, &LogicalSeekArgs::SAVO>>("LogicalSeek", kTypeUInt8,
                {val(kTypeUInt64, "LBA", "0"), val(kTypeUInt16, "offset", "0"), val(kTypeUInt8, "RD", "0"), val(kTypeUInt8, "ST", "0"), val(kTypeUInt8, "MR", "0"), val(kTypeUInt8, "SAVO", "0"), STATUS_TAIL})
            .id(55),
        command<&P::statusCommand<RwOperation::SetDataScrubbing, &SetDataScrubbingArgs::DS>>("CtlDataScrubbing", kTypeUInt8,
                {val(kTypeUInt32, "DS", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(8),
        command<&P::statusCommand<RwOperation::SetDIIRetryControl, &SetDIIRetryControlArgs::DII>>("CtlDiiRetry", kTypeUInt8,
                {val(kTypeUInt32, "DII", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(9),
        command<&P::statusCommand<RwOperation::SetEccControl, &SetEccControlArgs::TlevelControl, &SetEccControlArgs::ET>>("CtlECC", kTypeUInt8,
                {val(kTypeUInt16, "TlevelControl", "0"), val(kTypeUInt32, "ET", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(10),
        command<&P::statusCommand<RwOperation::SetErrorRecoveryStep, &SetErrorRecoveryStepArgs::ErrorRecoveryStep, &SetErrorRecoveryStepArgs::ECT>>("CtlErrorRecoveryStep", kTypeUInt8,
                {val(kTypeUInt16, "ErrorRecoveryStep", "0"), val(kTypeUInt32, "ECT", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(11),
        command<&P::statusCommand<RwOperation::SetFactoryProcess, &SetFactoryProcessArgs::F>>("CtlFactoryProcess", kTypeUInt8,
                {val(kTypeUInt32, "F", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(12),
        command<&P::statusCommand<RwOperation::SetForceNextResetCold, &SetForceNextResetColdArgs::FCR>>("CtlForceNextResetCold", kTypeUInt8,
                {val(kTypeUInt32, "FCR", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(13),
        command<&P::statusCommand<RwOperation::SetFreeRetryControl, &SetFreeRetryControlArgs::DR>>("CtlFreeRetry", kTypeUInt8,
                {val(kTypeUInt32, "DR", "DISABLE_FEATURE"), STATUS_TAIL})
            .id(14),
        command<&P::statusCommand<RwOperation::SetHiddenRetryControl, &SetHiddenRetryControlArgs::DH>>("CtlHiddenRetry", kTypeUInt8,
                {val(kTypeUInt32, "DH", "DISABLE_FEATURE"), STATUS_TAIL})
            .id(15),
        command<&P::statusCommand<RwOperation::SetFullRetryControl, &SetFullRetryControlArgs::FR>>("CtlFullRetry", kTypeUInt8,
                {val(kTypeUInt32, "FR", "DISABLE_FEATURE"), STATUS_TAIL})
            .id(16),
        command<&P::statusCommand<RwOperation::SetInterCommandActivity, &SetInterCommandActivityArgs::IA>>("CtlInterCommandActivity", kTypeUInt8,
                {val(kTypeUInt32, "IA", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(17),
        command<&P::statusCommand<RwOperation::SetPowerManagementControl, &SetPowerManagementControlArgs::P>>("CtlPowerManagement", kTypeUInt8,
                {val(kTypeUInt32, "P", "DISABLE_FEATURE"), STATUS_TAIL})
            .id(25),
        command<&P::statusCommand<RwOperation::SetPowerOnSelfTest, &SetPowerOnSelfTestArgs::PS>>("CtlPowerOnSelfTest", kTypeUInt8,
                {val(kTypeUInt32, "PS", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(26),
        command<&P::statusCommand<RwOperation::SetMapReadOffsetFlawsDFF, &SetMapReadOffsetFlawsDFFArgs::FMR>>("CtlMapReadOffsetFlawsDFF", kTypeUInt8,
                {val(kTypeUInt32, "FMR", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(18),
        command<&P::statusCommand<RwOperation::SetMapWriteOffsetFlawsDFF, &SetMapWriteOffsetFlawsDFFArgs::FMW>>("CtlMapWriteOffsetFlawsDFF", kTypeUInt8,
                {val(kTypeUInt32, "FMW", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(19),
        command<&P::statusCommand<RwOperation::SetEnableSpinup, &SetEnableSpinupArgs::ES>>("CtlEnableSpinup", kTypeUInt8,
                {val(kTypeUInt32, "ES", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(29),
        command<&P::statusCommand<RwOperation::SetReportHiddenRetryControl, &SetReportHiddenRetryControlArgs::RH>>("CtlReportHiddenRetry", kTypeUInt8,
                {val(kTypeUInt32, "RH", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(27),
        command<&P::statusCommand<RwOperation::SetSTIRControl, &SetSTIRControlArgs::S>>("CtlSTIR", kTypeUInt8,
                {val(kTypeUInt32, "S", "DISABLE_FEATURE"), STATUS_TAIL})
            .id(30),
        command<&P::statusCommand<RwOperation::SetSystemTableRecovery, &SetSystemTableRecoveryArgs::L>>("CtlSystemTableRecovery", kTypeUInt8,
                {val(kTypeUInt32, "L", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(31),
        command<&P::statusCommand<RwOperation::SetTCCControl, &SetTCCControlArgs::TCC_RM>>("CtlTCC", kTypeUInt8,
                {val(kTypeUInt32, "TCC_RM", "TCC_DEFAULT_OPERATION"), STATUS_TAIL})
            .id(32),
        command<&P::statusCommand<RwOperation::SetClearFormatCorruptCondition, &SetClearFormatCorruptConditionArgs::CFC>>("CtlClearFormatCorruptCondition", kTypeUInt8,
                {val(kTypeUInt32, "CFC", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(5),
        command<&P::statusCommand<RwOperation::SetVoltageMargin, &SetVoltageMarginArgs::Voltage, &SetVoltageMarginArgs::RegulatorToMargin>>("CtlVoltageMargin", kTypeUInt8,
                {val(kTypeUInt32, "Voltage", "NO_OPERATION"), val(kTypeUInt8, "RegulatorToMargin", "0"), STATUS_TAIL})
            .id(33),
        command<&P::statusCommand<RwOperation::SetWaitForCRCACK, &SetWaitForCRCACKArgs::A>>("CtlWaitForCRCACK", kTypeUInt8,
                {val(kTypeUInt32, "A", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(34),
        command<&P::statusCommand<RwOperation::SetWriteCurrentOffset, &SetWriteCurrentOffsetArgs::Offset, &SetWriteCurrentOffsetArgs::Direction>>("CtlWriteCurrentOffset", kTypeUInt8,
                {val(kTypeUInt8, "Offset", "0"), val(kTypeUInt8, "Direction", "0"), STATUS_TAIL})
            .id(35),
        command<&P::statusCommand<RwOperation::SetZAPControl, &SetZAPControlArgs::ZAP>>("CtlZAP", kTypeUInt8,
                {val(kTypeUInt32, "ZAP", "ENABLE_ALL_ZAP"), STATUS_TAIL})
            .id(36),
        command<&P::statusCommand<RwOperation::SetOneCRCPerPacket, &SetOneCRCPerPacketArgs::CPP>>("CtlOneCRCPerPacket", kTypeUInt8,
                {val(kTypeUInt32, "CPP", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(22),
        command<&P::statusCommand<RwOperation::SetOneSectorPerPacket, &SetOneSectorPerPacketArgs::SPI>>("CtlOneSectorPerPacket", kTypeUInt8,
                {val(kTypeUInt32, "SPI", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(23),
        command<&P::statusCommand<RwOperation::SetContHeatToWriter, &SetContHeatToWriterArgs::CH>>("CtlContHeatToWriter", kTypeUInt8,
                {val(kTypeUInt32, "CH", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(6),
        command<&P::statusCommand<RwOperation::SetMRBiasChop, &SetMRBiasChopArgs::B>>("CtlMRBiasChop", kTypeUInt8,
                {val(kTypeUInt32, "B", "DISABLE_FEATURE"), STATUS_TAIL})
            .id(21),
        command<&P::statusCommand<RwOperation::SetPFast, &SetPFastArgs::PF>>("CtlPFast", kTypeUInt8,
                {val(kTypeUInt32, "PF", "DISABLE_FEATURE"), STATUS_TAIL})
            .id(24),
        command<&P::statusCommand<RwOperation::SetCERTOfSysDefectTable, &SetCERTOfSysDefectTableArgs::DC>>("CtlCERTOfSysDefectTable", kTypeUInt8,
                {val(kTypeUInt32, "DC", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(4),
        command<&P::statusCommand<RwOperation::SetMateDetection, &SetMateDetectionArgs::MDH>>("CtlMateDetection", kTypeUInt8,
                {val(kTypeUInt32, "MDH", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(20),
        command<&P::statusCommand<RwOperation::SetSASTimer, &SetSASTimerArgs::ST>>("CtlSASTimer", kTypeUInt8,
                {val(kTypeUInt32, "ST", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(28),
        command<&P::statusCommand<RwOperation::SetDataECCCorrectionOTF, &SetDataECCCorrectionOTFArgs::E>>("CtlDataECCCorrectionOTF", kTypeUInt8,
                {val(kTypeUInt32, "E", "ENABLE_FEATURE"), STATUS_TAIL})
            .id(7),
        command<&P::statusCommand<RwOperation::TranslatePCHSToLBA, &TranslatePCHSToLBAArgs::Head, &TranslatePCHSToLBAArgs::Sector, &TranslatePCHSToLBAArgs::Cylinder>>("TranslatePCHSToLBA", kTypeUInt8,
                {val(kTypeUInt8, "Head", "0"), val(kTypeUInt16, "Sector", "0"), val(kTypeUInt32, "Cylinder", "0"), STATUS_TAIL})
            .id(84),
        command<&P::statusCommand<RwOperation::TranslateUserLBAToPCHS, &TranslateLBAArgs::LBA>>("TranslateUserLBAToPCHS", kTypeUInt8,
                {val(kTypeUInt64, "LBA", "0"), STATUS_TAIL})
            .id(86),
        command<&P::statusCommand<RwOperation::TranslateSystemLBAToPCHS, &TranslateLBAArgs::LBA>>("TranslateSystemLBAToPCHS", kTypeUInt8,
                {val(kTypeUInt64, "LBA", "0"), STATUS_TAIL})
            .id(85),
        command<&P::statusCommand<RwOperation::ReadPhysicalSector, &ReadPhysicalSectorArgs::Head, &ReadPhysicalSectorArgs::Sector, &ReadPhysicalSectorArgs::Cylinder, &ReadPhysicalSectorArgs::Sectors, &ReadPhysicalSectorArgs::NS, &ReadPhysicalSectorArgs::RAW, &ReadPhysicalSectorArgs::RDGT, &ReadPhysicalSectorArgs::UCOR, &ReadPhysicalSectorArgs::PBA>>("ReadPhysicalSector", kTypeUInt8,
                {val(kTypeUInt8, "Head", "0"), val(kTypeUInt16, "Sector", "0"), val(kTypeUInt32, "Cylinder", "0"), val(kTypeUInt32, "Sectors", "1"), val(kTypeUInt8, "NS", "0"), val(kTypeUInt8, "RAW", "0"), val(kTypeUInt8, "RDGT", "0"), val(kTypeUInt8, "UCOR", "0"), val(kTypeUInt8, "PBA", "0"), STATUS_TAIL})
            .id(66),
        command<&P::statusCommand<RwOperation::WritePhysicalSector, &WritePhysicalSectorArgs::Head, &WritePhysicalSectorArgs::Sector, &WritePhysicalSectorArgs::Cylinder, &WritePhysicalSectorArgs::Sectors, &WritePhysicalSectorArgs::NS, &WritePhysicalSectorArgs::RAW, &WritePhysicalSectorArgs::PBA>>("WritePhysicalSector", kTypeUInt8,
                {val(kTypeUInt8, "Head", "0"), val(kTypeUInt16, "Sector", "0"), val(kTypeUInt32, "Cylinder", "0"), val(kTypeUInt32, "Sectors", "1"), val(kTypeUInt8, "NS", "0"), val(kTypeUInt8, "RAW", "0"), val(kTypeUInt8, "PBA", "0"), STATUS_TAIL})
            .id(96),
        command<&P::statusCommand<RwOperation::ReadWedgeSuperSector, &ReadWedgeSuperSectorArgs::Cylinder, &ReadWedgeSuperSectorArgs::Head, &ReadWedgeSuperSectorArgs::Options, &ReadWedgeSuperSectorArgs::ServoWedge, &ReadWedgeSuperSectorArgs::WedgeTransferSize, &ReadWedgeSuperSectorArgs::NumberOfWedgesToTransfer, &ReadWedgeSuperSectorArgs::TransferWedgeType, &ReadWedgeSuperSectorArgs::WedgesToSkip, &ReadWedgeSuperSectorArgs::ReadChannelAddress, &ReadWedgeSuperSectorArgs::ReadChannelBank, &ReadWedgeSuperSectorArgs::FaultMask, &ReadWedgeSuperSectorArgs::NumberOfChannelRegisters>>("ReadWedgeSuperSector", kTypeUInt8,
                {val(kTypeUInt32, "Cylinder", "0"), val(kTypeUInt8, "Head", "0"), val(kTypeUInt8, "Options", "1"), val(kTypeUInt16, "ServoWedge", "0"), val(kTypeUInt32, "WedgeTransferSize", "512"), val(kTypeUInt16, "NumberOfWedgesToTransfer", "1"), val(kTypeUInt8, "TransferWedgeType", "2"), val(kTypeUInt8, "WedgesToSkip", "0"), val(kTypeUInt8, "ReadChannelAddress", "0"), val(kTypeUInt8, "ReadChannelBank", "0"), val(kTypeUInt16, "FaultMask", "0"), val(kTypeUInt8, "NumberOfChannelRegisters", "1"), STATUS_TAIL})
            .id(67),
        command<&P::writeWedgeSuperSector>("WriteWedgeSuperSector", kTypeUInt8,
                {val(kTypeUInt32, "Cylinder", "0"), val(kTypeUInt8, "Head", "0"), val(kTypeUInt8, "Options", "1"), val(kTypeUInt16, "ServoWedge", "0"), val(kTypeUInt32, "WedgeTransferSize", "512"), val(kTypeUInt16, "NumberOfWedgesToTransfer", "1"), val(kTypeUInt8, "TransferWedgeType", "2"), val(kTypeUInt8, "WedgesToSkip", "0"), val(kTypeUInt16, "FaultMask", "0"), ptr(kTypeUInt8, "WritePatternBuf", "NULL"), val(kTypeUInt32, "WritePatternSize", "0"), STATUS_TAIL})
            .id(97),
        command<&P::statusCommand<RwOperation::ReadLBA, &ReadLBAArgs::LBA, &ReadLBAArgs::Sectors, &ReadLBAArgs::NS, &ReadLBAArgs::RAW, &ReadLBAArgs::RDGT>>("ReadLBA", kTypeUInt8,
                {val(kTypeUInt64, "LBA", "0"), val(kTypeUInt32, "Sectors", "0"), val(kTypeUInt8, "NS", "0"), val(kTypeUInt8, "RAW", "0"), val(kTypeUInt8, "RDGT", "0"), STATUS_TAIL})
            .id(64),
        command<&P::statusCommand<RwOperation::ReadLongLBA, &LongLBAArgs::LBA, &LongLBAArgs::TransferLen, &LongLBAArgs::CORR>>("ReadLongLBA", kTypeUInt8,
                {val(kTypeUInt64, "LBA", "0"), val(kTypeUInt32, "TransferLen", "0"), val(kTypeUInt8, "CORR", "0"), STATUS_TAIL})
            .id(65),
        command<&P::statusCommand<RwOperation::WriteLBA, &WriteLBAArgs::LBA, &WriteLBAArgs::Sectors, &WriteLBAArgs::NS, &WriteLBAArgs::RAW>>("WriteLBA", kTypeUInt8,
                {val(kTypeUInt64, "LBA", "0"), val(kTypeUInt32, "Sectors", "0"), val(kTypeUInt8, "NS", "0"), val(kTypeUInt8, "RAW", "0"), STATUS_TAIL})
            .id(94),
        command<&P::statusCommand<RwOperation::WriteLongLBA, &LongLBAArgs::LBA, &LongLBAArgs::TransferLen, &LongLBAArgs::CORR>>("WriteLongLBA", kTypeUInt8,
                {val(kTypeUInt64, "LBA", "0"), val(kTypeUInt32, "TransferLen", "0"), val(kTypeUInt8, "CORR", "0"), STATUS_TAIL})
            .id(95),
        command<&P::statusCommand<RwOperation::RamPointers, &RamPointersArgs::AM, &RamPointersArgs::AllocationLen, &RamPointersArgs::Lun>>("RamPointers", kTypeUInt8,
                {val(kTypeUInt8, "AM", "BYTE_ADDRESSING"), val(kTypeUInt8, "AllocationLen", "0"), val(kTypeUInt32, "Lun", "0"), STATUS_TAIL})
            .id(57),
        command<&P::statusCommand<RwOperation::ReadDriveTables, &ReadDriveTablesArgs::Table, &ReadDriveTablesArgs::MemoryOffset, &ReadDriveTablesArgs::TransferLen, &ReadDriveTablesArgs::A, &ReadDriveTablesArgs::F, &ReadDriveTablesArgs::S, &ReadDriveTablesArgs::Rev>>("ReadDriveTables", kTypeUInt8,
                {val(kTypeUInt8, "Table", "0"), val(kTypeUInt32, "MemoryOffset", "0"), val(kTypeUInt16, "TransferLen", "0"), val(kTypeUInt8, "A", "0"), val(kTypeUInt8, "F", "0"), val(kTypeUInt8, "S", "0"), val(kTypeUInt16, "Rev", "1"), STATUS_TAIL})
            .id(62),
        command<&P::statusCommand<RwOperation::WriteDriveTables, &WriteDriveTablesArgs::Table, &WriteDriveTablesArgs::MemoryOffset, &WriteDriveTablesArgs::TransferLen, &WriteDriveTablesArgs::F, &WriteDriveTablesArgs::S, &WriteDriveTablesArgs::Rev>>("WriteDriveTables", kTypeUInt8,
                {val(kTypeUInt8, "Table", "0"), val(kTypeUInt32, "MemoryOffset", "0"), val(kTypeUInt16, "TransferLen", "0"), val(kTypeUInt8, "F", "0"), val(kTypeUInt8, "S", "0"), val(kTypeUInt16, "Rev", "1"), STATUS_TAIL})
            .id(92),
        command<&P::statusCommand<RwOperation::RWControllerAddrSpc8Bit, &RWControllerAddrSpc8BitArgs::Address, &RWControllerAddrSpc8BitArgs::Len, &RWControllerAddrSpc8BitArgs::Wrt, &RWControllerAddrSpc8BitArgs::Sft, &RWControllerAddrSpc8BitArgs::DR, &RWControllerAddrSpc8BitArgs::WC, &RWControllerAddrSpc8BitArgs::P, &RWControllerAddrSpc8BitArgs::G, &RWControllerAddrSpc8BitArgs::Lun>>("RWControllerAddrSpc8Bit", kTypeUInt8,
                {val(kTypeUInt32, "Address", "0"), val(kTypeUInt8, "Len", "0"), val(kTypeUInt8, "Wrt", "0"), val(kTypeUInt8, "Sft", "0"), val(kTypeUInt8, "DR", "0"), val(kTypeUInt8, "WC", "0"), val(kTypeUInt8, "P", "0"), val(kTypeUInt8, "G", "0"), val(kTypeUInt8, "Lun", "0"), STATUS_TAIL})
            .id(3),
        command<&P::statusCommand<RwOperation::RWControllerAddrSpc16Bit, &RWControllerAddrSpc16BitArgs::Address, &RWControllerAddrSpc16BitArgs::Len, &RWControllerAddrSpc16BitArgs::Wrt, &RWControllerAddrSpc16BitArgs::Sft, &RWControllerAddrSpc16BitArgs::DR, &RWControllerAddrSpc16BitArgs::WC, &RWControllerAddrSpc16BitArgs::P, &RWControllerAddrSpc16BitArgs::G, &RWControllerAddrSpc16BitArgs::SM, &RWControllerAddrSpc16BitArgs::SP, &RWControllerAddrSpc16BitArgs::Lun>>("RWControllerAddrSpc16Bit", kTypeUInt8,
                {val(kTypeUInt32, "Address", "0"), val(kTypeUInt16, "Len", "0"), val(kTypeUInt8, "Wrt", "0"), val(kTypeUInt8, "Sft", "0"), val(kTypeUInt8, "DR", "0"), val(kTypeUInt8, "WC", "0"), val(kTypeUInt8, "P", "0"), val(kTypeUInt8, "G", "0"), val(kTypeUInt8, "SM", "0"), val(kTypeUInt8, "SP", "0"), val(kTypeUInt8, "Lun", "0"), STATUS_TAIL})
            .id(2),
        command<&P::senseCommand<RwOperation::Read10, &Read10Args::LBA, &Read10Args::Len, &Read10Args::DPO, &Read10Args::FUA, &Read10Args::RelAddr>>("Read10", kTypeUInt8,
                {val(kTypeUInt32, "LBA", "0"), val(kTypeUInt16, "Len", "0"), val(kTypeUInt8, "DPO", "0"), val(kTypeUInt8, "FUA", "0"), val(kTypeUInt8, "RelAddr", "0"), SENSE_TAIL})
            .id(73),
        command<&P::senseCommand<RwOperation::Read6, &Read6Args::LBA, &Read6Args::Len>>("Read6", kTypeUInt8,
                {val(kTypeUInt32, "LBA", "0"), val(kTypeUInt8, "Len", "0"), SENSE_TAIL})
            .id(74),
        command<&P::senseCommand<RwOperation::ReceiveDiagnostic, &ReceiveDiagnosticArgs::PCV, &ReceiveDiagnosticArgs::PageCode, &ReceiveDiagnosticArgs::AllocationLen>>("ReceiveDiagnostic", kTypeUInt8,
                {val(kTypeUInt8, "PCV", "0"), val(kTypeUInt8, "PageCode", "0"), val(kTypeUInt16, "AllocationLen", "0"), SENSE_TAIL})
            .id(75),
        command<&P::statusCommand<RwOperation::ReportTrackAttributes, &ReportTrackAttributesArgs::Cyl, &ReportTrackAttributesArgs::Head>>("ReportTrackAttributes", kTypeUInt8,
                {val(kTypeUInt32, "Cyl", "0"), val(kTypeUInt8, "Head", "0"), STATUS_TAIL})
            .id(77),
        command<&P::statusCommand<RwOperation::ReadDravol, &ReadDravolArgs::Flags, &ReadDravolArgs::FileType>>("ReadDravol", kTypeUInt8,
                {val(kTypeUInt16, "Flags", "0"), val(kTypeUInt16, "FileType", "0"), STATUS_TAIL})
            .id(60),
        command<&P::statusCommand<RwOperation::WriteDravol, &WriteDravolArgs::Flags, &WriteDravolArgs::B, &WriteDravolArgs::FileType>>("WriteDravol", kTypeUInt8,
                {val(kTypeUInt16, "Flags", "0"), val(kTypeUInt8, "B", "0"), val(kTypeUInt16, "FileType", "0"), STATUS_TAIL})
            .id(90),
        command<&P::senseCommand<RwOperation::SendDiagnostic, &SendDiagnosticArgs::SelfTestCode, &SendDiagnosticArgs::PF, &SendDiagnosticArgs::SelfTest, &SendDiagnosticArgs::DevOffL, &SendDiagnosticArgs::UnitOffL, &SendDiagnosticArgs::ParmListLen>>("SendDiagnostic", kTypeUInt8,
                {val(kTypeUInt8, "SelfTestCode", "0"), val(kTypeUInt8, "PF", "0"), val(kTypeUInt8, "SelfTest", "0"), val(kTypeUInt8, "DevOffL", "0"), val(kTypeUInt8, "UnitOffL", "0"), val(kTypeUInt16, "ParmListLen", "0"), SENSE_TAIL})
            .id(78),
        command<&P::statusCommand<RwOperation::ReadDriveMemory, &DriveMemoryArgs::MemoryArea, &DriveMemoryArgs::MemoryOffset, &DriveMemoryArgs::TransferLen, &DriveMemoryArgs::RegisterSize>>("ReadDriveMemory", kTypeUInt8,
                {val(kTypeUInt8, "MemoryArea", "0"), val(kTypeUInt32, "MemoryOffset", "0"), val(kTypeUInt16, "TransferLen", "0"), val(kTypeUInt8, "RegisterSize", "0"), STATUS_TAIL})
            .id(61),
        command<&P::senseCommand<RwOperation::Write10, &Write10Args::LBA, &Write10Args::Len, &Write10Args::DPO, &Write10Args::FUA, &Write10Args::RelAddr, &Write10Args::EBP>>("Write10", kTypeUInt8,
                {val(kTypeUInt32, "LBA", "0"), val(kTypeUInt16, "Len", "0"), val(kTypeUInt8, "DPO", "0"), val(kTypeUInt8, "FUA", "0"), val(kTypeUInt8, "RelAddr", "0"), val(kTypeUInt8, "EBP", "0"), SENSE_TAIL})
            .id(102),
        command<&P::senseCommand<RwOperation::Write6, &Write6Args::LBA, &Write6Args::Len>>("Write6", kTypeUInt8,
                {val(kTypeUInt32, "LBA", "0"), val(kTypeUInt8, "Len", "0"), SENSE_TAIL})
            .id(103),
        command<&P::statusCommand<RwOperation::WriteDriveMemory, &DriveMemoryArgs::MemoryArea, &DriveMemoryArgs::MemoryOffset, &DriveMemoryArgs::TransferLen, &DriveMemoryArgs::RegisterSize>>("WriteDriveMemory", kTypeUInt8,
                {val(kTypeUInt8, "MemoryArea", "0"), val(kTypeUInt32, "MemoryOffset", "0"), val(kTypeUInt16, "TransferLen", "0"), val(kTypeUInt8, "RegisterSize", "0"), STATUS_TAIL})
            .id(91),
        command<&P::statusCommand<RwOperation::ReadETF, &ReadETFArgs::FileBlockNumber, &ReadETFArgs::SA, &ReadETFArgs::R, &ReadETFArgs::S, &ReadETFArgs::Lun>>("ReadETF", kTypeUInt8,
                {val(kTypeUInt16, "FileBlockNumber", "0"), val(kTypeUInt8, "SA", "0"), val(kTypeUInt8, "R", "0"), val(kTypeUInt8, "S", "0"), val(kTypeUInt8, "Lun", "0"), STATUS_TAIL})
            .id(63),
        command<&P::statusCommand<RwOperation::WriteETF, &WriteETFArgs::FileBlockNumber, &WriteETFArgs::SA, &WriteETFArgs::S, &WriteETFArgs::Lun>>("WriteETF", kTypeUInt8,
                {val(kTypeUInt16, "FileBlockNumber", "0"), val(kTypeUInt8, "SA", "0"), val(kTypeUInt8, "S", "0"), val(kTypeUInt8, "Lun", "0"), STATUS_TAIL})
            .id(93),
        command<&P::statusCommand<RwOperation::ReadSystemFile, &ReadSystemFileArgs::File, &ReadSystemFileArgs::TransferLen, &ReadSystemFileArgs::StartingBlock, &ReadSystemFileArgs::C, &ReadSystemFileArgs::SC>>("ReadSystemFile", kTypeUInt8,
                {val(kTypeUInt16, "File", "0"), val(kTypeUInt16, "TransferLen", "0"), val(kTypeUInt32, "StartingBlock", "0"), val(kTypeUInt8, "C", "0"), val(kTypeUInt8, "SC", "0"), STATUS_TAIL})
            .id(71),
        command<&P::statusCommand<RwOperation::WriteSystemFile, &WriteSystemFileArgs::File, &WriteSystemFileArgs::TransferLen, &WriteSystemFileArgs::StartingBlock, &WriteSystemFileArgs::F, &WriteSystemFileArgs::SC>>("WriteSystemFile", kTypeUInt8,
                {val(kTypeUInt16, "File", "0"), val(kTypeUInt16, "TransferLen", "0"), val(kTypeUInt32, "StartingBlock", "0"), val(kTypeUInt8, "F", "0"), val(kTypeUInt8, "SC", "0"), STATUS_TAIL})
            .id(100),
        command<&P::statusCommand<RwOperation::COEReadTrack, &COEReadTrackArgs::Head, &COEReadTrackArgs::Cylinder, &COEReadTrackArgs::RepeatCount, &COEReadTrackArgs::COE, &COEReadTrackArgs::TLevel, &COEReadTrackArgs::TLevelDDRS, &COEReadTrackArgs::C_SD, &COEReadTrackArgs::EDACCounter0Config, &COEReadTrackArgs::EDACCounter1Config>>("COEReadTrack", kTypeUInt8,
                {val(kTypeUInt8, "Head", "0"), val(kTypeUInt32, "Cylinder", "0"), val(kTypeUInt8, "RepeatCount", "1"), val(kTypeUInt8, "COE", "0"), val(kTypeUInt8, "TLevel", "0"), val(kTypeUInt8, "TLevelDDRS", "0"), val(kTypeUInt8, "C_SD", "0"), val(kTypeUInt8, "EDACCounter0Config", "0"), val(kTypeUInt8, "EDACCounter1Config", "0"), STATUS_TAIL})
            .id(1),
        command<&P::statusCommand<RwOperation::ManufacturingTestMode, &ManufacturingTestModeArgs::DriveCommand, &ManufacturingTestModeArgs::S, &ManufacturingTestModeArgs::Byte2, &ManufacturingTestModeArgs::Byte3, &ManufacturingTestModeArgs::Byte4, &ManufacturingTestModeArgs::Wreg, &ManufacturingTestModeArgs::Rreg>>("ManufacturingTestMode", kTypeUInt8,
                {val(kTypeUInt8, "DriveCommand", "0"), val(kTypeUInt8, "S", "0"), val(kTypeUInt8, "Byte2", "0"), val(kTypeUInt8, "Byte3", "0"), val(kTypeUInt8, "Byte4", "0"), val(kTypeUInt8, "Wreg", "0"), val(kTypeUInt8, "Rreg", "0"), STATUS_TAIL})
            .id(49),
        command<&P::statusCommand<RwOperation::ReadReadChannel, &ReadReadChannelArgs::BankNumber, &ReadReadChannelArgs::RegisterAddress, &ReadReadChannelArgs::ByteCount, &ReadReadChannelArgs::DisV, &ReadReadChannelArgs::Rev>>("ReadReadChannel", kTypeUInt8,
                {val(kTypeUInt8, "BankNumber", "0"), val(kTypeUInt16, "RegisterAddress", "0"), val(kTypeUInt16, "ByteCount", "0"), val(kTypeUInt8, "DisV", "0"), val(kTypeUInt16, "Rev", "1"), STATUS_TAIL})
            .id(69),
        command<&P::statusCommand<RwOperation::WriteReadChannel, &WriteReadChannelArgs::BankNumber, &WriteReadChannelArgs::RegisterAddress, &WriteReadChannelArgs::MaskByte, &WriteReadChannelArgs::RegisterValue, &WriteReadChannelArgs::DisV, &WriteReadChannelArgs::Rev>>("WriteReadChannel", kTypeUInt8,
                {val(kTypeUInt8, "BankNumber", "0"), val(kTypeUInt16, "RegisterAddress", "0"), val(kTypeUInt8, "MaskByte", "0"), val(kTypeUInt16, "RegisterValue", "0"), val(kTypeUInt8, "DisV", "0"), val(kTypeUInt16, "Rev", "1"), STATUS_TAIL})
            .id(99),
        command<&P::statusCommand<RwOperation::SendServoCommand, &SendServoCommandArgs::ServoCommand, &SendServoCommandArgs::Parm1, &SendServoCommandArgs::Parm2, &SendServoCommandArgs::Parm3, &SendServoCommandArgs::Parm4, &SendServoCommandArgs::Parm5, &SendServoCommandArgs::Parm6, &SendServoCommandArgs::Parm7, &SendServoCommandArgs::D, &SendServoCommandArgs::T, &SendServoCommandArgs::F, &SendServoCommandArgs::O, &SendServoCommandArgs::CO>>("SendServoCommand", kTypeUInt8,
                {val(kTypeUInt16, "ServoCommand", "0"), val(kTypeUInt16, "Parm1", "0"), val(kTypeUInt16, "Parm2", "0"), val(kTypeUInt16, "Parm3", "0"), val(kTypeUInt16, "Parm4", "0"), val(kTypeUInt16, "Parm5", "0"), val(kTypeUInt16, "Parm6", "0"), val(kTypeUInt16, "Parm7", "0"), val(kTypeUInt8, "D", "0"), val(kTypeUInt8, "T", "0"), val(kTypeUInt8, "F", "0"), val(kTypeUInt8, "O", "0"), val(kTypeUInt8, "CO", "0"), STATUS_TAIL})
            .id(70),
        command<&P::senseCommand<RwOperation::ReadBufferCmd, &BufferArgs::Mode, &BufferArgs::BufferID, &BufferArgs::BufferOffset, &BufferArgs::Length>>("ReadBuffer", kTypeUInt8,
                {val(kTypeUInt8, "Mode", "0"), val(kTypeUInt8, "BufferID", "0"), val(kTypeUInt32, "BufferOffset", "0"), val(kTypeUInt32, "Length", "0"), SENSE_TAIL})
            .id(59),
        command<&P::senseCommand<RwOperation::WriteBufferCmd, &BufferArgs::Mode, &BufferArgs::BufferID, &BufferArgs::BufferOffset, &BufferArgs::Length>>("WriteBuffer", kTypeUInt8,
                {val(kTypeUInt8, "Mode", "0"), val(kTypeUInt8, "BufferID", "0"), val(kTypeUInt32, "BufferOffset", "0"), val(kTypeUInt32, "Length", "0"), SENSE_TAIL})
            .id(89),
        command<&P::statusCommand<RwOperation::GetDriveInfo, &GetDriveInfoArgs::InfoSpecifier, &GetDriveInfoArgs::RequestedLen>>("GetDriveInfo", kTypeUInt8,
                {val(kTypeUInt8, "InfoSpecifier", "0"), val(kTypeUInt16, "RequestedLen", "32"), STATUS_TAIL})
            .id(43),
        command<&P::statusCommand<RwOperation::GetDriveLimits, &GetDriveLimitsArgs::H>>("GetDriveLimits", kTypeUInt8,
                {val(kTypeUInt8, "H", "0"), STATUS_TAIL})
            .id(44),
        command<&P::statusCommand<RwOperation::DumpSMARTPages, &DumpSMARTPagesArgs::Mode, &DumpSMARTPagesArgs::Offset, &DumpSMARTPagesArgs::TransferLen>>("DumpSMARTPages", kTypeUInt8,
                {val(kTypeUInt8, "Mode", "0"), val(kTypeUInt32, "Offset", "0"), val(kTypeUInt32, "TransferLen", "0"), STATUS_TAIL})
            .id(37),
        command<&P::statusCommand<RwOperation::SMARTCommands, &SMARTCommandsArgs::Command, &SMARTCommandsArgs::Arg1, &SMARTCommandsArgs::Arg2, &SMARTCommandsArgs::MemoryOffset, &SMARTCommandsArgs::AllocationLen>>("SMARTCommands", kTypeUInt8,
                {val(kTypeUInt8, "Command", "0"), val(kTypeUInt8, "Arg1", "0"), val(kTypeUInt16, "Arg2", "0"), val(kTypeUInt32, "MemoryOffset", "0"), val(kTypeUInt32, "AllocationLen", "0"), STATUS_TAIL})
            .id(79),
        command<&P::statusCommand<RwOperation::SpinUpDown, &SpinUpDownArgs::S>>("SpinUpDown", kTypeUInt8,
                {val(kTypeUInt8, "S", "0"), STATUS_TAIL})
            .id(80),
        command<&P::statusCommand<RwOperation::GetTemperature, &GetTemperatureArgs::Type>>("GetTemperature", kTypeUInt8,
                {val(kTypeUInt8, "Type", "0"), STATUS_TAIL})
            .id(45),
        command<&P::statusCommand<RwOperation::FormatSectorGoodBad, &FormatSectorGoodBadArgs::LBA, &FormatSectorGoodBadArgs::G_B, &FormatSectorGoodBadArgs::Rev>>("FormatSectorGoodBad", kTypeUInt8,
                {val(kTypeUInt64, "LBA", "0"), val(kTypeUInt8, "G_B", "0"), val(kTypeUInt16, "Rev", "1"), STATUS_TAIL})
            .id(40),
        command<&P::statusCommand<RwOperation::FormatSystemArea, &FormatSystemAreaArgs::Pattern>>("FormatSystemArea", kTypeUInt8,
                {val(kTypeUInt16, "Pattern", "0"), STATUS_TAIL})
            .id(41),
        command<&P::statusCommand<RwOperation::FormatTrack, &FormatTrackArgs::Cyl, &FormatTrackArgs::Head, &FormatTrackArgs::Lba, &FormatTrackArgs::Sav, &FormatTrackArgs::DataPattern, &FormatTrackArgs::Rev>>("FormatTrack", kTypeUInt8,
                {val(kTypeUInt32, "Cyl", "0"), val(kTypeUInt8, "Head", "0"), val(kTypeUInt8, "Lba", "0"), val(kTypeUInt8, "Sav", "0"), val(kTypeUInt8, "DataPattern", "0"), val(kTypeUInt16, "Rev", "1"), STATUS_TAIL})
            .id(42),
        command<&P::statusCommand<RwOperation::ProcessPList, &ProcessPListArgs::G, &ProcessPListArgs::Rev>>("ProcessPList", kTypeUInt8,
                {val(kTypeUInt8, "G", "0"), val(kTypeUInt16, "Rev", "1"), STATUS_TAIL})
            .id(56),
        command<&P::statusCommand<RwOperation::HeadSpikeScreen, &HeadSpikeScreenArgs::Cylinder, &HeadSpikeScreenArgs::Head, &HeadSpikeScreenArgs::Duration>>("HeadSpikeScreen", kTypeUInt8,
                {val(kTypeUInt32, "Cylinder", "0"), val(kTypeUInt8, "Head", "0"), val(kTypeUInt8, "Duration", "0"), STATUS_TAIL})
            .id(46),
        command<&P::statusCommand<RwOperation::BIPSControl, &BIPSControlArgs::ET, &BIPSControlArgs::DR>>("BIPSControl", kTypeUInt8,
                {val(kTypeUInt8, "ET", "0"), val(kTypeUInt8, "DR", "0"), STATUS_TAIL})
            .id(0),
        command<&P::statusCommand<RwOperation::ReadBIPSLBA, &ReadBIPSLBAArgs::LBA>>("ReadBIPSLBA", kTypeUInt8,
                {val(kTypeUInt32, "LBA", "0"), STATUS_TAIL})
            .id(58),
        command<&P::statusCommand<RwOperation::WriteBIPSLBA, &WriteBIPSLBAArgs::LBA, &WriteBIPSLBAArgs::DNI>>("WriteBIPSLBA", kTypeUInt8,
                {val(kTypeUInt32, "LBA", "0"), val(kTypeUInt8, "DNI", "0"), STATUS_TAIL})
            .id(88),
        command<&P::bufferXor>("BufferXor", kTypeInt64,
                {ptr(kTypeUInt8, "pBufA"), ptr(kTypeUInt8, "pBufB"), ptr(kTypeUInt8, "pBufR"), val(kTypeSizeT, "bufSize"),
                 val(kTypeUInt8, "ReportCount")})
            .id(104),
        command<&P::symbolXor>("SymbolXor", kTypeInt64,
                {ptr(kTypeUInt8, "pBufA"), ptr(kTypeUInt8, "pBufB"), ptr(kTypeUInt8, "pBufR"),
                 val(kTypeUInt16, "SectorCount"), val(kTypeUInt16, "BytesPerSector"),
                 val(kTypeUInt16, "SymbolsPerSector")})
            .id(105),
        command<&P::verRWInt>("VerRWInt", kTypeVoid, {ptr(kTypeUInt8, "pBuf", "NULL"), val(kTypeSizeT, "bufSize", "0")})
            .id(107),
        command<&P::getRWIntStatusString>("GetRWIntStatusString", kTypeVoid,
                {val(kTypeUInt32, "status", "0"), ptr(kTypeUInt8, "pBuf", "NULL"), val(kTypeSizeT, "bufSize", "0")})
            .id(108),
        command<&P::getLastRWIntCommand>("GetLastRWIntCommand", kTypeVoid,
                {val(kTypeUInt32, "Level", "REPORT_DEBUG"), ptr(kTypeUInt8, "pBuf", "NULL"),
                 val(kTypeSizeT, "bufSize", "0")})
            .id(109),
        command<&P::downloadFirmware>("RWDownloadFw", kTypeUInt8,
                {ptr(kTypeUInt8, "pFileName", "NULL"), STATUS_TAIL})
            .id(110),
        handler("EHrwint", {val(tEHRWIntError, "errorcode")}).doc(kHandlerHelp),
        variable<&P::cmdTransIn_>("RWCmdTransIn", kTypeSizeT),
        variable<&P::cmdTransOut_>("RWCmdTransOut", kTypeSizeT),
        variable<&P::acumTransIn_>("RWAcumTransIn", kTypeSizeT),
        variable<&P::acumTransOut_>("RWAcumTransOut", kTypeSizeT),
        variable<&P::dataCountIn_>("RWDataByteCountIn", kTypeSizeT),
        variable<&P::dataCountOut_>("RWDataByteCountOut", kTypeSizeT),
        variable<&P::commandStatus_>("RWCommandStatus", kTypeUInt32),
        variable<&P::rwsbuf_>("rwsbuf", kTypeUInt8, kKindPointer),
        variable<&P::reportLevelVar_>("RWReportLevel", kTypeUInt32),
        variable<&P::ehCdb_>("RWEHcdb", kTypeUInt8, kKindBuffer),
        variable<&P::ehCdbLen_>("RWEHcdbLen", kTypeSizeT),
        variable<&P::ehSbuf_>("RWEHsbuf", kTypeUInt8, kKindBuffer),
        variable<&P::ehSbufLen_>("RWEHsbufLen", kTypeSizeT),
        variable<&P::ehSdfb_>("RWEHsdfb", kTypeUInt8, kKindBuffer),
        variable<&P::ehSdfbLen_>("RWEHsdfbLen", kTypeSizeT),
        variable<&P::ehSpkt_>("RWEHspkt", kTypeUInt8, kKindBuffer),
        variable<&P::ehSpktLen_>("RWEHspktLen", kTypeSizeT),
        variable<&P::ehRpkt_>("RWEHrpkt", kTypeUInt8, kKindBuffer),
        variable<&P::ehRpktLen_>("RWEHrpktLen", kTypeSizeT),
        variable<&P::ehVtrp_>("RWEHvtrp", kTypeUInt8, kKindBuffer),
        variable<&P::ehVtrpLen_>("RWEHvtrpLen", kTypeSizeT),
        variable<&P::ehStatus_>("RWEHstatus", kTypeUInt8),
        variable<&P::ehProtocol_>("RWEHprotocol", kTypeUInt8),
  });
};

#undef STATUS_TAIL
#undef SENSE_TAIL

ePlugInError CRWIntPlugIn::execute(const PlugInCallRecord& record) { return dispatch<Rows::kTable>(*this, record); }

void CRWIntPlugIn::initTypes(PlugInMediator*) {
  registerTypes(Rows::kTypes, static_cast<std::uint32_t>(std::size(Rows::kTypes)));
}

void CRWIntPlugIn::initVariables(bool) { registerVariables<Rows::kTable>(*this); }

void CRWIntPlugIn::initCommands() {
  registerCommands<Rows::kTable>(*this);
  registerConstants2(Rows::kConstants, static_cast<std::uint32_t>(std::size(Rows::kConstants)));
}

// ---------------------------------------------------------------------------------
// Drive commands

template <RwOperation Op, auto... Fields>
CommandTable::Result<std::uint8_t> CRWIntPlugIn::statusCommand(rwint_detail::FieldType<Fields>... own,
                                                               const Reference& pBuf, std::uint32_t bufSize,
                                                               const Reference& pStatus, std::uint32_t timeout,
                                                               std::uint32_t dev) {
  typename rwint_detail::Operation<Op>::Args args{};
  ((args.*Fields = own), ...);
  return run<Op>(args, Tail{pBuf, bufSize, pStatus, std::nullopt, timeout, dev});
}

template <RwOperation Op, auto... Fields>
CommandTable::Result<std::uint8_t> CRWIntPlugIn::senseCommand(rwint_detail::FieldType<Fields>... own,
                                                              const Reference& pBuf, std::uint32_t bufSize,
                                                              const Reference& pSense, std::uint32_t senseLen,
                                                              std::uint32_t timeout, std::uint32_t dev) {
  typename rwint_detail::Operation<Op>::Args args{};
  ((args.*Fields = own), ...);
  return run<Op>(args, Tail{pBuf, bufSize, pSense, senseLen, timeout, dev});
}

template <std::uint8_t Start>
CommandTable::Result<std::uint8_t> CRWIntPlugIn::startStopUnit(std::uint8_t immediate, const Reference& pBuf,
                                                               std::uint32_t bufSize, const Reference& pSense,
                                                               std::uint32_t senseLen, std::uint32_t timeout,
                                                               std::uint32_t dev) {
  return run<RwOperation::StartStopUnit>(StartStopUnitArgs{.immediate = immediate, .start = Start},
                                         Tail{pBuf, bufSize, pSense, senseLen, timeout, dev});
}

CommandTable::Result<std::uint8_t> CRWIntPlugIn::unlockUnit(std::uint32_t, std::uint8_t lun, const Reference& pBuf,
                                                            std::uint32_t bufSize, const Reference& pStatus,
                                                            std::uint32_t timeout, std::uint32_t dev) {
  // The script's key is never sent: the unlock value is the vendor setting's.
  RwCommand command{};
  const Tail tail{pBuf, bufSize, pStatus, std::nullopt, timeout, dev};
  const std::shared_ptr<SharedDevice> held = begin(tail, command);
  const std::uint8_t status = held ? unlockWithSettingKey(*held->device, command, lun) : 0;
  return finish(RwOperation::UnlockUnit, command, held, status, pBuf);
}

CommandTable::Result<std::uint8_t> CRWIntPlugIn::writeWedgeSuperSector(
    std::uint32_t Cylinder, std::uint8_t Head, std::uint8_t Options, std::uint16_t ServoWedge,
    std::uint32_t WedgeTransferSize, std::uint16_t NumberOfWedgesToTransfer, std::uint8_t TransferWedgeType,
    std::uint8_t WedgesToSkip, std::uint16_t FaultMask, const Reference& WritePatternBuf,
    std::uint32_t WritePatternSize, const Reference& pBuf, std::uint32_t bufSize, const Reference& pStatus,
    std::uint32_t timeout, std::uint32_t dev) {
  WriteWedgeSuperSectorArgs args{};
  args.Cylinder = Cylinder;
  args.Head = Head;
  args.Options = Options;
  args.ServoWedge = ServoWedge;
  args.WedgeTransferSize = WedgeTransferSize;
  args.NumberOfWedgesToTransfer = NumberOfWedgesToTransfer;
  args.TransferWedgeType = TransferWedgeType;
  args.WedgesToSkip = WedgesToSkip;
  args.FaultMask = FaultMask;
  args.WritePatternSize = WritePatternSize;
  // The pattern travels only when the buffer holds its size; the view has that size.
  const ReferencedBytes pattern = WritePatternBuf.bytes();
  if (pattern.data != nullptr && pattern.size >= WritePatternSize)
    args.WritePatternBuf = std::span<const std::uint8_t>(pattern.data, WritePatternSize);
  return run<RwOperation::WriteWedgeSuperSector>(args, Tail{pBuf, bufSize, pStatus, std::nullopt, timeout, dev});
}

CommandTable::Result<std::uint8_t> CRWIntPlugIn::fastIODataCollection(
    std::uint32_t Cyl, std::uint8_t Head, std::uint8_t Random, std::uint8_t Unformatted, std::uint8_t DisableSeek,
    std::uint8_t LimitWedgeTransferSize, std::uint8_t LimitNumberOfTransferWedges,
    std::uint16_t WriteStartingWedgeIndex, std::uint32_t WedgeTransferSize,
    std::uint16_t NumberOfWedgesToTransferOnWrite, std::uint16_t NumberOfRevolutionsToTakeData,
    std::uint32_t WriteDataRepeatLength, std::uint16_t ReadStartingWedgeIndex,
    std::uint16_t NumberOfWedgesToTransferOnRead, std::uint16_t FaultMask, std::uint8_t ReturnReadChanneldata,
    std::uint8_t ReturnServodata, std::uint8_t RetrieveDataWhileWriting, std::uint8_t RetrieveDataWhileReading,
    std::uint32_t ServoIndexsParm1, std::uint32_t ServoIndexsParm2, std::uint32_t ServoIndexsParm3,
    std::uint16_t ReadChannelRegisterAdd1, std::uint16_t ReadChannelRegisterBank1,
    std::uint16_t ReadChannelRegisterAdd2, std::uint16_t ReadChannelRegisterBank2,
    std::uint16_t ReadChannelRegisterAdd3, std::uint16_t ReadChannelRegisterBank3,
    const Reference& DataBufferToRepeat, const Reference& pBuf, std::uint32_t bufSize, const Reference& pStatus,
    std::uint32_t timeout, std::uint32_t dev) {
  FastIODataCollectionArgs a{Cyl,
                             Head,
                             Random,
                             Unformatted,
                             DisableSeek,
                             LimitWedgeTransferSize,
                             LimitNumberOfTransferWedges,
                             WriteStartingWedgeIndex,
                             WedgeTransferSize,
                             NumberOfWedgesToTransferOnWrite,
                             NumberOfRevolutionsToTakeData,
                             WriteDataRepeatLength,
                             ReadStartingWedgeIndex,
                             NumberOfWedgesToTransferOnRead,
                             FaultMask,
                             ReturnReadChanneldata,
                             ReturnServodata,
                             RetrieveDataWhileWriting,
                             RetrieveDataWhileReading,
                             ServoIndexsParm1,
                             ServoIndexsParm2,
                             ServoIndexsParm3,
                             ReadChannelRegisterAdd1,
                             ReadChannelRegisterBank1,
                             ReadChannelRegisterAdd2,
                             ReadChannelRegisterBank2,
                             ReadChannelRegisterAdd3,
                             ReadChannelRegisterBank3,
                             {}};
  // The data to repeat: the bytes from the element to the end of its buffer.
  const ReferencedBytes repeat = DataBufferToRepeat.bytes();
  if (repeat.data != nullptr) a.DataBufferToRepeat = std::span<const std::uint8_t>(repeat.data, repeat.size);
  return run<RwOperation::FastIODataCollection>(a, Tail{pBuf, bufSize, pStatus, std::nullopt, timeout, dev});
}

CommandTable::Result<std::uint8_t> CRWIntPlugIn::downloadFirmware(const Reference& pFileName, const Reference& pBuf,
                                                                  std::uint32_t bufSize, const Reference& pStatus,
                                                                  std::uint32_t timeout, std::uint32_t dev) {
  RwCommand command{};
  const Tail tail{pBuf, bufSize, pStatus, std::nullopt, timeout, dev};
  const std::shared_ptr<SharedDevice> held = begin(tail, command);
  const ReferencedBytes name = pFileName.bytes();
  if (const ePlugInError e = bufferError(name, 1); e != PLUGIN_NO_ERROR) return Result<std::uint8_t>(3, e);
  // The name ends inside its buffer, and names a regular file; otherwise it is
  // refused as a file that does not open.
  const void* end = std::memchr(name.data, '\0', name.size);
  if (end == nullptr) return std::uint8_t{RW_STATUS_INVALID_PARAMETER};
  const std::string path(reinterpret_cast<const char*>(name.data));
  std::FILE* file = platform::openDataFile(path, "rb");
  if (file == nullptr) return std::uint8_t{RW_STATUS_INVALID_PARAMETER};
  std::uint32_t read = 0;
  if (command.dataBuffer != nullptr)
    read = static_cast<std::uint32_t>(std::fread(command.dataBuffer, 1, command.transferLength, file));
  std::fclose(file);
  command.transferLength = read;
  const BufferArgs args{.Mode = 7, .BufferID = 0, .BufferOffset = 0, .Length = read};
  const std::uint8_t status =
      held ? rwint_detail::Operation<RwOperation::DownloadFirmware>::call(*held->device, command, args) : 0;
  return finish(RwOperation::DownloadFirmware, command, held, status, pBuf);
}

// ---------------------------------------------------------------------------------
// Commands that do not reach the drive

CommandTable::Result<std::int64_t> CRWIntPlugIn::bufferXor(const Reference& pBufA, const Reference& pBufB,
                                                          const Reference& pBufR, std::uint32_t bufSize,
                                                          std::uint8_t reportCount) {
  const ReferencedBytes r = pBufR.bytes(), b = pBufB.bytes(), a = pBufA.bytes();
  if (!r.named) return Result<std::int64_t>(kXorFailed, PLUGIN_INVALID_VARIABLE_LIST);
  for (const ReferencedBytes* input : {&b, &a})
    if (const ePlugInError e = bufferError(*input, bufSize); e != PLUGIN_NO_ERROR) return Result<std::int64_t>(kXorFailed, e);
  unsigned char* out = r.data != nullptr && r.size >= bufSize ? r.data : nullptr;
  std::int64_t count = 0;
  for (std::uint32_t i = 0; i < bufSize; ++i) {
    const std::uint8_t x = a.data[i] ^ b.data[i];
    if (out != nullptr) out[i] = x;
    if (x != 0) count += reportCount != 0 ? std::popcount(x) : 1;
  }
  return count;
}

namespace {
// The 10-bit symbol j of a sector (four symbols in five bytes, least significant
// bits first) at byte p.
std::uint32_t symbolAt(const std::uint8_t* p, std::uint32_t j) {
  switch (j % 4) {
    case 0:
      return p[0] | (p[1] & 0x03u) << 8;
    case 1:
      return (p[0] >> 2) | (p[1] & 0x0Fu) << 6;
    case 2:
      return (p[0] >> 4) | (p[1] & 0x3Fu) << 4;
    default:
      return (p[0] >> 6) | std::uint32_t{p[1]} << 2;
  }
}
}  // namespace

CommandTable::Result<std::int64_t> CRWIntPlugIn::symbolXor(const Reference& pBufA, const Reference& pBufB,
                                                          const Reference& pBufR, std::uint16_t sectorCount,
                                                          std::uint16_t bytesPerSector,
                                                          std::uint16_t symbolsPerSector) {
  const ReferencedBytes r = pBufR.bytes(), b = pBufB.bytes(), a = pBufA.bytes();
  const std::uint32_t sectorBytes = std::uint32_t{sectorCount} * bytesPerSector;
  // Symbol j starts at byte j + j / 4 of its sector and takes the byte after it.
  const std::uint32_t last = symbolsPerSector != 0 ? symbolsPerSector - 1u : 0;
  const bool symbolsFit = symbolsPerSector == 0 || last + last / 4 + 2 <= bytesPerSector;
  if (const ePlugInError e = bufferError(r, 2 * std::uint32_t{sectorCount} * symbolsPerSector); e != PLUGIN_NO_ERROR)
    return Result<std::int64_t>(kXorFailed, e);
  for (const ReferencedBytes* input : {&b, &a})
    if (const ePlugInError e = bufferError(*input, 512 + sectorBytes); e != PLUGIN_NO_ERROR)
      return Result<std::int64_t>(kXorFailed, e);
  if (!symbolsFit) return Result<std::int64_t>(kXorFailed, PLUGIN_RUNTIME_BOUNDARY);
  std::int64_t count = 0;
  for (std::uint32_t k = 0; k < sectorCount; ++k) {
    const std::uint32_t sector = 512 + k * bytesPerSector;
    std::uint32_t p = 0;
    for (std::uint32_t j = 0; j < symbolsPerSector; ++j) {
      if (symbolAt(a.data + sector + p, j) != symbolAt(b.data + sector + p, j)) {
        unsigned char* counter = r.data + 2 * (std::size_t{k} * symbolsPerSector + j);
        std::uint16_t value = 0;
        std::memcpy(&value, counter, 2);
        ++value;
        std::memcpy(counter, &value, 2);
        ++count;
      }
      p += j % 4 == 3 ? 2 : 1;
    }
  }
  return count;
}

ePlugInError CRWIntPlugIn::verRWInt(const Reference& pBuf, std::uint32_t bufSize) {
  const ReferencedBytes buffer = pBuf.bytes();
  if (const ePlugInError e = bufferError(buffer, bufSize); e != PLUGIN_NO_ERROR) return e;
  char library[32];
  std::snprintf(library, sizeof library, "RWINTv %.2d.%.2d.%.2d", 0, 2, 7);
  if (buffer.data != nullptr && bufSize != 0) {
    copyText(buffer.data, bufSize, library);
  } else {
    say(std::string(library) + "\n");
    say(std::string("ZKVv ") + "01" + "." + "21" + "." + "00" + " rev3" + "\n");
  }
  return PLUGIN_NO_ERROR;
}

ePlugInError CRWIntPlugIn::getRWIntStatusString(std::uint32_t status, const Reference& pBuf, std::uint32_t bufSize) {
  bufSize = std::min(bufSize, kTraceBytes);
  const ReferencedBytes buffer = pBuf.bytes();
  if (const ePlugInError e = bufferError(buffer, bufSize); e != PLUGIN_NO_ERROR) return e;
  const std::uint8_t value = static_cast<std::uint8_t>(status);
  const std::string text = value < RW_STATUS_LAST_VALUE ? std::string(rwStatusName(value)) : "UNKNOWN_VALUE";
  if (buffer.data != nullptr && bufSize != 0)
    copyText(buffer.data, bufSize, text);
  else
    say(text + "\n");
  return PLUGIN_NO_ERROR;
}
