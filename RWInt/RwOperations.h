// The drive operations of CRwDevice in their slot order (after IsScsiDevice and the
// destructor): name and argument record. CRwDevice declares one virtual operation
// per row; the names are what reports and the last-command record show.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "RWInt/RwArguments.h"

// The groups, in slot order; ZKV_RW_OPERATIONS is all four.
#define ZKV_RW_OPERATIONS(X) \
  ZKV_RW_DIAGNOSTIC_OPERATIONS(X) ZKV_RW_SCSI_OPERATIONS(X) ZKV_RW_ATA_OPERATIONS(X) ZKV_RW_PACKET_OPERATIONS(X)

// The maker's diagnostic commands.
#define ZKV_RW_DIAGNOSTIC_OPERATIONS(X)                             \
  X(UnlockUnit, UnlockUnitArgs)                                     \
  X(PhysicalSeek, PhysicalSeekArgs)                                 \
  X(LogicalSeek, LogicalSeekArgs)                                   \
  X(WriteTrack, WriteTrackArgs)                                     \
  X(ReadTrack, ReadTrackArgs)                                       \
  X(EraseTrack, EraseTrackArgs)                                     \
  X(SetDataScrubbing, SetDataScrubbingArgs)                         \
  X(SetDIIRetryControl, SetDIIRetryControlArgs)                     \
  X(SetEccControl, SetEccControlArgs)                               \
  X(SetErrorRecoveryStep, SetErrorRecoveryStepArgs)                 \
  X(SetFactoryProcess, SetFactoryProcessArgs)                       \
  X(SetForceNextResetCold, SetForceNextResetColdArgs)               \
  X(SetFreeRetryControl, SetFreeRetryControlArgs)                   \
  X(SetHiddenRetryControl, SetHiddenRetryControlArgs)               \
  X(SetFullRetryControl, SetFullRetryControlArgs)                   \
  X(SetInterCommandActivity, SetInterCommandActivityArgs)           \
  X(SetPowerManagementControl, SetPowerManagementControlArgs)       \
  X(SetPowerOnSelfTest, SetPowerOnSelfTestArgs)                     \
  X(SetMapReadOffsetFlawsDFF, SetMapReadOffsetFlawsDFFArgs)         \
  X(SetMapWriteOffsetFlawsDFF, SetMapWriteOffsetFlawsDFFArgs)       \
  X(SetEnableSpinup, SetEnableSpinupArgs)                           \
  X(SetReportHiddenRetryControl, SetReportHiddenRetryControlArgs)   \
  X(SetSTIRControl, SetSTIRControlArgs)                             \
  X(SetSystemTableRecovery, SetSystemTableRecoveryArgs)             \
  X(SetTCCControl, SetTCCControlArgs)                               \
  X(SetClearFormatCorruptCondition, SetClearFormatCorruptConditionArgs) \
  X(SetVoltageMargin, SetVoltageMarginArgs)                         \
  X(SetWaitForCRCACK, SetWaitForCRCACKArgs)                         \
  X(SetWriteCurrentOffset, SetWriteCurrentOffsetArgs)               \
  X(SetZAPControl, SetZAPControlArgs)                               \
  X(SetOneCRCPerPacket, SetOneCRCPerPacketArgs)                     \
  X(SetOneSectorPerPacket, SetOneSectorPerPacketArgs)               \
  X(SetContHeatToWriter, SetContHeatToWriterArgs)                   \
  X(SetMRBiasChop, SetMRBiasChopArgs)                               \
  X(SetPFast, SetPFastArgs)                                         \
  X(SetCERTOfSysDefectTable, SetCERTOfSysDefectTableArgs)           \
  X(SetMateDetection, SetMateDetectionArgs)                         \
  X(SetSASTimer, SetSASTimerArgs)                                   \
  X(SetDataECCCorrectionOTF, SetDataECCCorrectionOTFArgs)           \
  X(SetControlFlag21, ControlFlagArgs)                              \
  X(SetControlFlag22, ControlFlagArgs)                              \
  X(SetControlFlag23, ControlFlagArgs)                              \
  X(SetControlFlag24, ControlFlagArgs)                              \
  X(TranslatePCHSToLBA, TranslatePCHSToLBAArgs)                     \
  X(TranslateUserLBAToPCHS, TranslateLBAArgs)                       \
  X(TranslateSystemLBAToPCHS, TranslateLBAArgs)                     \
  X(ReadPhysicalSector, ReadPhysicalSectorArgs)                     \
  X(WritePhysicalSector, WritePhysicalSectorArgs)                   \
  X(ReadWedgeSuperSector, ReadWedgeSuperSectorArgs)                 \
  X(WriteWedgeSuperSector, WriteWedgeSuperSectorArgs)               \
  X(ReadLBA, ReadLBAArgs)                                           \
  X(WriteLBA, WriteLBAArgs)                                         \
  X(ReadLongLBA, LongLBAArgs)                                       \
  X(WriteLongLBA, LongLBAArgs)                                      \
  X(RamPointers, RamPointersArgs)                                   \
  X(ReadDriveTables, ReadDriveTablesArgs)                           \
  X(WriteDriveTables, WriteDriveTablesArgs)                         \
  X(RWControllerAddrSpc8Bit, RWControllerAddrSpc8BitArgs)           \
  X(RWControllerAddrSpc16Bit, RWControllerAddrSpc16BitArgs)         \
  X(ReadDriveMemory, DriveMemoryArgs)                               \
  X(WriteDriveMemory, DriveMemoryArgs)                              \
  X(ReadETF, ReadETFArgs)                                           \
  X(WriteETF, WriteETFArgs)                                         \
  X(ReadSystemFile, ReadSystemFileArgs)                             \
  X(WriteSystemFile, WriteSystemFileArgs)                           \
  X(FormatSectorGoodBad, FormatSectorGoodBadArgs)                   \
  X(FormatTrack, FormatTrackArgs)                                   \
  X(ProcessPList, ProcessPListArgs)                                 \
  X(HeadSpikeScreen, HeadSpikeScreenArgs)                           \
  X(COEReadTrack, COEReadTrackArgs)                                 \
  X(ManufacturingTestMode, ManufacturingTestModeArgs)               \
  X(ReadReadChannel, ReadReadChannelArgs)                           \
  X(WriteReadChannel, WriteReadChannelArgs)                         \
  X(SendServoCommand, SendServoCommandArgs)                         \
  X(GetDriveLimits, GetDriveLimitsArgs)                             \
  X(GetDriveInfo, GetDriveInfoArgs)                                 \
  X(SpinUpDown, SpinUpDownArgs)                                     \
  X(FormatSystemArea, FormatSystemAreaArgs)                         \
  X(DumpSMARTPages, DumpSMARTPagesArgs)                             \
  X(SMARTCommands, SMARTCommandsArgs)                               \
  X(GetTemperature, GetTemperatureArgs)                             \
  X(FastIODataCollection, FastIODataCollectionArgs)                 \
  X(ReportTrackAttributes, ReportTrackAttributesArgs)               \
  X(ReadDravol, ReadDravolArgs)                                     \
  X(WriteDravol, WriteDravolArgs)                                   \
  X(BIPSControl, BIPSControlArgs)                                   \
  X(ReadBIPSLBA, ReadBIPSLBAArgs)                                   \
  X(WriteBIPSLBA, WriteBIPSLBAArgs)

// The standard SCSI commands.
#define ZKV_RW_SCSI_OPERATIONS(X)                                   \
  X(ExecuteCdb6, ExecuteCdbArgs)                                    \
  X(ExecuteCdb10, ExecuteCdbArgs)                                   \
  X(ExecuteCdb12, ExecuteCdbArgs)                                   \
  X(ExecuteCdb16, ExecuteCdbArgs)                                   \
  X(TestUnitReady, NoArgs)                                          \
  X(RequestSense, RequestSenseArgs)                                 \
  X(Inquiry, InquiryArgs)                                           \
  X(Read6, Read6Args)                                               \
  X(Read10, Read10Args)                                             \
  X(ReadLong10, Long10Args)                                         \
  X(ReadBufferCmd, BufferArgs)                                      \
  X(Write6, Write6Args)                                             \
  X(Write10, Write10Args)                                           \
  X(WriteLong10, Long10Args)                                        \
  X(WriteBufferCmd, BufferArgs)                                     \
  X(StartStopUnit, StartStopUnitArgs)                               \
  X(ReadCapacity10, ReadCapacity10Args)                             \
  X(ModeSense6, ModeSenseArgs)                                      \
  X(ModeSense10, ModeSenseArgs)                                     \
  X(ModeSelect6, ModeSelectArgs)                                    \
  X(ModeSelect10, ModeSelectArgs)                                   \
  X(SendDiagnostic, SendDiagnosticArgs)                             \
  X(ReceiveDiagnostic, ReceiveDiagnosticArgs)

// The standard ATA commands.
#define ZKV_RW_ATA_OPERATIONS(X)                                    \
  X(AtaIdentifyDevice, NoArgs)                                      \
  X(AtaReadDma, AtaLbaArgs)                                         \
  X(AtaReadDmaExt, AtaLbaArgs)                                      \
  X(AtaWriteDma, AtaLbaArgs)                                        \
  X(AtaWriteDmaExt, AtaLbaArgs)                                     \
  X(AtaReadPio, AtaLbaArgs)                                         \
  X(AtaReadPioExt, AtaLbaArgs)                                      \
  X(AtaWritePio, AtaLbaArgs)                                        \
  X(AtaWritePioExt, AtaLbaArgs)                                     \
  X(AtaReadSectors, AtaLbaArgs)                                     \
  X(AtaReadSectorsExt, AtaLbaArgs)                                  \
  X(AtaWriteSectors, AtaLbaArgs)                                    \
  X(AtaWriteSectorsExt, AtaLbaArgs)                                 \
  X(AtaReadMultiple, AtaLbaArgs)                                    \
  X(AtaReadMultipleExt, AtaLbaArgs)                                 \
  X(AtaWriteMultiple, AtaLbaArgs)                                   \
  X(AtaWriteMultipleExt, AtaLbaArgs)                                \
  X(AtaReadLong, AtaLbaArgs)                                        \
  X(AtaWriteLong, AtaLbaArgs)                                       \
  X(AtaReadLongExt, AtaLbaArgs)                                     \
  X(AtaPioCommand, AtaLbaArgs)                                      \
  X(AtaReadVerifySectors, AtaLbaArgs)                               \
  X(AtaReadVerifySectorsExt, AtaLbaArgs)                            \
  X(AtaNonData, AtaLbaArgs)                                         \
  X(AtaNonDataExt, AtaLbaArgs)                                      \
  X(AtaSeek, AtaLbaArgs)                                            \
  X(AtaStandbyImmediate, NoArgs)                                    \
  X(AtaStandby, AtaTimerArgs)                                       \
  X(AtaIdleImmediate, NoArgs)                                       \
  X(AtaIdle, AtaTimerArgs)                                          \
  X(AtaCheckPowerMode, NoArgs)                                      \
  X(AtaSetFeatures, AtaRegisterArgs)                                \
  X(AtaSetMultipleMode, AtaRegisterArgs)                            \
  X(AtaFlushCache, NoArgs)                                          \
  X(AtaFlushCacheExt, NoArgs)                                       \
  X(AtaSmart, AtaRegisterArgs)

// The single packet transfers and firmware download.
#define ZKV_RW_PACKET_OPERATIONS(X)                                 \
  X(SendPacket, PacketTransferArgs)                                 \
  X(RetrievePacket, PacketTransferArgs)                             \
  X(DownloadFirmware, BufferArgs)

// Each operation's index in the list.
enum class RwOperation : std::size_t {
// Only the name column is used here; the argument record is dropped. No enumerator gets an
// explicit value, so an operation's number is simply its position in the combined list, counted
// from 0. The groups follow one another without gaps: UnlockUnit is 0 and WriteBIPSLBA 87,
// ExecuteCdb6 is 88, AtaIdentifyDevice is 111, SendPacket is 147 and DownloadFirmware is 149.
// Inserting, removing or moving a row therefore renumbers the rows behind it, and a number kept
// outside the program would then mean another operation. A row appended after DownloadFirmware
// leaves the existing numbers alone.
#define ZKV_RW_OPERATION_ENUM(name, Args) name,
  // The list macro receives the name of the helper above and applies it to each row, group by
  // group, so the helper has to be defined before this line and can be dropped right after it. The
  // comma lies inside the helper, which is why Count can follow with no separator of its own.
  // Count takes the next free number, 150 after DownloadFirmware's 149, and so equals the number
  // of rows as long as it stays last and without a value. As the enum is scoped, short names such
  // as Inquiry or Read10 do not spill into the surrounding namespace.
  ZKV_RW_OPERATIONS(ZKV_RW_OPERATION_ENUM)
#undef ZKV_RW_OPERATION_ENUM
  Count
};

// The length comes from Count and the entries from the same list, so entry i is the name of the
// operation numbered i without any hand-kept pairing. The # operator turns the row's name into a
// literal exactly as it is spelled, so renaming a row also changes the text that is shown for it.
// The views own nothing, but they point at string literals, which live as long as the program, so
// a name may be kept without copying. The outer braces belong to std::array and the inner ones to
// the array it wraps.
inline constexpr std::array<std::string_view, static_cast<std::size_t>(RwOperation::Count)> kRwOperationNames{{
#define ZKV_RW_OPERATION_NAME(name, Args) #name,
    ZKV_RW_OPERATIONS(ZKV_RW_OPERATION_NAME)
#undef ZKV_RW_OPERATION_NAME
}};
// Since the array is as long as Count, this pins the number of rows in the list: 88 diagnostic, 23
// SCSI, 36 ATA and 3 packet operations make 150. Adding or removing a row stops the build here
// until the number is changed too, which is the moment to check that whatever depends on the slot
// order still agrees. It checks the count alone. Two rows that trade places, or one row added
// while another is removed, still give 150 and pass, although the numbers of the operations
// between them have changed.
static_assert(kRwOperationNames.size() == 150, "CRwDevice has 150 drive operations");

// Turns an operation into its text by a direct lookup, with no search and no allocation, and it
// can be used in constant expressions as well. The argument must be one of the listed operations,
// 0 to 149. Count is a value of the enum too, but it is one past the last name and must not be
// passed; the same goes for a number cast to RwOperation without a range check. For example,
// RwOperation::SendPacket has the number 147, and entry 147 of the table is "SendPacket".
constexpr std::string_view rwOperationName(RwOperation operation) {
  // The cast is required because a scoped enum does not convert to an index by itself. It loses
  // nothing, as std::size_t is the enum's underlying type. The index operator of std::array makes
  // no promise to check its range, so the precondition rests with the caller: at run time an index
  // of 150 or more is undefined behaviour, while in a constant expression the compiler rejects it.
  // The result is a view returned by value, and it stays valid after the call because the literal
  // behind it is static.
  return kRwOperationNames[static_cast<std::size_t>(operation)];
}
