// The argument record of every CRwDevice operation. A record of an operation with
// a script command holds that command's own parameters under their script names
// and types; flags are bytes of which bit 0 counts. Callers value-initialize a
// record ({}) and set what they need.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Operations without arguments of their own.
struct NoArgs {};

// ---- the maker's diagnostic commands ----------------------------------------------

struct UnlockUnitArgs {
  std::uint8_t lun = 0;
  // Masking works on CDB bytes, through the row's `redacted` bits in Yub2Row, and does not reach
  // this member, so a key set here must not be traced or printed from the record.
  std::uint32_t key = 0;
};

// Twelve members, exactly as many as Yub2Values has slots: one more parameter here would not fit
// beside the others in that array.
struct PhysicalSeekArgs {
  std::uint8_t head = 0;
  std::uint32_t cyl = 0;
  // Signed, unlike the offsets of the seek and track records that follow. Widened to a 32-bit
  // operation value, -2 becomes 0xFFFFFFFE, and a two-byte BigEndian field with `from` 0 then
  // places FF FE, the 16-bit two's complement.
  std::int16_t offset = 0;
  std::uint8_t CYC = 0, RD = 0, ST_DP = 0, DS = 0, ANYC = 0, MR = 0, DCR = 0, SAVO = 0;
  std::uint16_t Rev = 0;
};

struct LogicalSeekArgs {
  std::uint64_t LBA = 0;
  std::uint16_t offset = 0;
  std::uint8_t RD = 0, ST = 0, MR = 0, SAVO = 0;
};

// Head comes before Cyl here and in ReadTrackArgs, but after it in EraseTrackArgs. Small
// positional initializers such as {5, 0} compile for either order and swap the two, so name the
// members when setting them.
struct WriteTrackArgs {
  std::uint8_t Head = 0;
  std::uint32_t Cyl = 0;
  std::uint16_t Offset = 0;
  // LBA is a one-byte flag in the two track records, not an address as in ReadLBAArgs. A block
  // address assigned to it keeps its low 8 bits: 0x100 would arrive as 0.
  std::uint8_t RepeatCnt = 0, XFR = 0, DC = 0, AC = 0, HS = 0, C_SD = 0, LBA = 0;
};

struct ReadTrackArgs {
  std::uint8_t Head = 0;
  std::uint32_t Cyl = 0;
  std::uint16_t Offset = 0;
  std::uint8_t RepeatCnt = 0, XFR = 0, RDGT = 0, C_SD = 0, LBA = 0;
};

struct EraseTrackArgs {
  std::uint32_t Cyl = 0;
  std::uint8_t Head = 0, Seek = 0, AC_DC = 0;
};

// The feature switches.
struct SetDataScrubbingArgs {
  // Zero is a request too, not "leave as is": a value-initialized record still changes the kept
  // CDB and sends it. On CYub2 the value 1 means enabled, and `setWhenEnabled` decides the
  // polarity: with it false, enabling clears the bit in the kept CDB.
  std::uint32_t DS = 0;
};
struct SetDIIRetryControlArgs {
  std::uint32_t DII = 0;
};
struct SetEccControlArgs {
  // A level beside the switch value. CYub2::switchBit drives one bit from one value, so a 16-bit
  // level cannot travel through it and needs its own change to the kept CDB.
  std::uint16_t TlevelControl = 0;
  std::uint32_t ET = 0;
};
struct SetErrorRecoveryStepArgs {
  std::uint16_t ErrorRecoveryStep = 0;
  std::uint32_t ECT = 0;
};
struct SetFactoryProcessArgs {
  std::uint32_t F = 0;
};
struct SetForceNextResetColdArgs {
  std::uint32_t FCR = 0;
};
struct SetFreeRetryControlArgs {
  std::uint32_t DR = 0;
};
struct SetHiddenRetryControlArgs {
  std::uint32_t DH = 0;
};
struct SetFullRetryControlArgs {
  std::uint32_t FR = 0;
};
struct SetInterCommandActivityArgs {
  std::uint32_t IA = 0;
};
struct SetPowerManagementControlArgs {
  std::uint32_t P = 0;
};
struct SetPowerOnSelfTestArgs {
  std::uint32_t PS = 0;
};
struct SetMapReadOffsetFlawsDFFArgs {
  std::uint32_t FMR = 0;
};
struct SetMapWriteOffsetFlawsDFFArgs {
  std::uint32_t FMW = 0;
};
struct SetEnableSpinupArgs {
  std::uint32_t ES = 0;
};
struct SetReportHiddenRetryControlArgs {
  std::uint32_t RH = 0;
};
struct SetSTIRControlArgs {
  std::uint32_t S = 0;
};
struct SetSystemTableRecoveryArgs {
  std::uint32_t L = 0;
};
struct SetTCCControlArgs {
  std::uint32_t TCC_RM = 0;
};
struct SetClearFormatCorruptConditionArgs {
  std::uint32_t CFC = 0;
};
struct SetVoltageMarginArgs {
  // Two values describe one setting. Both belong in the same change of the kept CDB, since each
  // change sends that CDB whole and a split would put a half-updated setting on the drive in
  // between.
  std::uint32_t Voltage = 0;
  std::uint8_t RegulatorToMargin = 0;
};
struct SetWaitForCRCACKArgs {
  std::uint32_t A = 0;
};
struct SetWriteCurrentOffsetArgs {
  // Offset is an unsigned byte, so it cannot hold a negative amount: a caller's -3 would be stored
  // as 253.
  std::uint8_t Offset = 0, Direction = 0;
};
struct SetZAPControlArgs {
  std::uint32_t ZAP = 0;
};
struct SetOneCRCPerPacketArgs {
  std::uint32_t CPP = 0;
};
struct SetOneSectorPerPacketArgs {
  std::uint32_t SPI = 0;
};
struct SetContHeatToWriterArgs {
  std::uint32_t CH = 0;
};
struct SetMRBiasChopArgs {
  std::uint32_t B = 0;
};
struct SetPFastArgs {
  std::uint32_t PF = 0;
};
struct SetCERTOfSysDefectTableArgs {
  std::uint32_t DC = 0;
};
struct SetMateDetectionArgs {
  std::uint32_t MDH = 0;
};
struct SetSASTimerArgs {
  std::uint32_t ST = 0;
};
struct SetDataECCCorrectionOTFArgs {
  std::uint32_t E = 0;
};
// The four switches without a script command: one flag each.
struct ControlFlagArgs {
  std::uint32_t flag = 0;
};

// The order is head, sector, cylinder, not the usual cylinder, head, sector, which matters to
// positional initializers. Sector is the 16-bit member and Cylinder the 32-bit one.
struct TranslatePCHSToLBAArgs {
  std::uint8_t Head = 0;
  std::uint16_t Sector = 0;
  std::uint32_t Cylinder = 0;
};
// TranslateUserLBAToPCHS, TranslateSystemLBAToPCHS
struct TranslateLBAArgs {
  std::uint64_t LBA = 0;
};

// In the read record PBA follows RDGT and UCOR, while the write record has neither, so a
// positional initializer copied from one to the other sets the wrong flags.
struct ReadPhysicalSectorArgs {
  std::uint8_t Head = 0;
  std::uint16_t Sector = 0;
  // Both are 32 bits wide here, whatever room the CDB gives them. CYub2::encode places just the
  // bits its row's fields select and returns only the CDB, with no status, so a range check has to
  // come before it.
  std::uint32_t Cylinder = 0, Sectors = 0;
  std::uint8_t NS = 0, RAW = 0, RDGT = 0, UCOR = 0, PBA = 0;
};
struct WritePhysicalSectorArgs {
  std::uint8_t Head = 0;
  std::uint16_t Sector = 0;
  std::uint32_t Cylinder = 0, Sectors = 0;
  std::uint8_t NS = 0, RAW = 0, PBA = 0;
};

struct ReadWedgeSuperSectorArgs {
  std::uint32_t Cylinder = 0;
  std::uint8_t Head = 0, Options = 0;
  std::uint16_t ServoWedge = 0;
  std::uint32_t WedgeTransferSize = 0;
  std::uint16_t NumberOfWedgesToTransfer = 0;
  std::uint8_t TransferWedgeType = 0, WedgesToSkip = 0, ReadChannelAddress = 0, ReadChannelBank = 0;
  std::uint16_t FaultMask = 0;
  std::uint8_t NumberOfChannelRegisters = 0;
};
struct WriteWedgeSuperSectorArgs {
  std::uint32_t Cylinder = 0;
  std::uint8_t Head = 0, Options = 0;
  std::uint16_t ServoWedge = 0;
  std::uint32_t WedgeTransferSize = 0;
  std::uint16_t NumberOfWedgesToTransfer = 0;
  std::uint8_t TransferWedgeType = 0, WedgesToSkip = 0;
  std::uint16_t FaultMask = 0;
  // A view, not a copy: the caller owns the bytes and must keep them alive until the command has
  // finished with them. Copying the record copies the pointer and size alone.
  std::span<const std::uint8_t> WritePatternBuf{};  // empty: none; its size is the buffer's real size
  // Held apart from the view's size, and the record does not tie the two together: a 512-byte view
  // with a size of 1024 can be expressed, so whoever reads the pattern has to bound it by the
  // view.
  std::uint32_t WritePatternSize = 0;
};

struct ReadLBAArgs {
  std::uint64_t LBA = 0;
  std::uint32_t Sectors = 0;
  std::uint8_t NS = 0, RAW = 0, RDGT = 0;
};
struct WriteLBAArgs {
  std::uint64_t LBA = 0;
  std::uint32_t Sectors = 0;
  std::uint8_t NS = 0, RAW = 0;
};
// ReadLongLBA, WriteLongLBA
struct LongLBAArgs {
  std::uint64_t LBA = 0;
  std::uint32_t TransferLen = 0;
  std::uint8_t CORR = 0;
};

struct RamPointersArgs {
  std::uint8_t AM = 0, AllocationLen = 0;
  // 32 bits here, although the other records hold Lun in a byte.
  std::uint32_t Lun = 0;
};
struct ReadDriveTablesArgs {
  std::uint8_t Table = 0;
  std::uint32_t MemoryOffset = 0;
  std::uint16_t TransferLen = 0;
  std::uint8_t A = 0, F = 0, S = 0;
  std::uint16_t Rev = 0;
};
struct WriteDriveTablesArgs {
  std::uint8_t Table = 0;
  std::uint32_t MemoryOffset = 0;
  std::uint16_t TransferLen = 0;
  std::uint8_t F = 0, S = 0;
  std::uint16_t Rev = 0;
};
struct RWControllerAddrSpc8BitArgs {
  std::uint32_t Address = 0;
  // The length is one byte, so a single command can ask for at most 255. The 16-bit form below has
  // a two-byte Len and two further flags, SM and SP, placed before Lun.
  std::uint8_t Len = 0, Wrt = 0, Sft = 0, DR = 0, WC = 0, P = 0, G = 0, Lun = 0;
};
struct RWControllerAddrSpc16BitArgs {
  std::uint32_t Address = 0;
  std::uint16_t Len = 0;
  std::uint8_t Wrt = 0, Sft = 0, DR = 0, WC = 0, P = 0, G = 0, SM = 0, SP = 0, Lun = 0;
};
// ReadDriveMemory, WriteDriveMemory
struct DriveMemoryArgs {
  std::uint8_t MemoryArea = 0;
  std::uint32_t MemoryOffset = 0;
  std::uint16_t TransferLen = 0;
  std::uint8_t RegisterSize = 0;
};
struct ReadETFArgs {
  std::uint16_t FileBlockNumber = 0;
  std::uint8_t SA = 0, R = 0, S = 0, Lun = 0;
};
struct WriteETFArgs {
  std::uint16_t FileBlockNumber = 0;
  std::uint8_t SA = 0, S = 0, Lun = 0;
};
struct ReadSystemFileArgs {
  std::uint16_t File = 0, TransferLen = 0;
  std::uint32_t StartingBlock = 0;
  std::uint8_t C = 0, SC = 0;
};
struct WriteSystemFileArgs {
  std::uint16_t File = 0, TransferLen = 0;
  std::uint32_t StartingBlock = 0;
  std::uint8_t F = 0, SC = 0;
};
struct FormatSectorGoodBadArgs {
  std::uint64_t LBA = 0;
  std::uint8_t G_B = 0;
  std::uint16_t Rev = 0;
};
struct FormatTrackArgs {
  std::uint32_t Cyl = 0;
  std::uint8_t Head = 0, Lba = 0, Sav = 0, DataPattern = 0;
  std::uint16_t Rev = 0;
};
struct ProcessPListArgs {
  std::uint8_t G = 0;
  std::uint16_t Rev = 0;
};
struct HeadSpikeScreenArgs {
  std::uint32_t Cylinder = 0;
  std::uint8_t Head = 0, Duration = 0;
};
struct COEReadTrackArgs {
  std::uint8_t Head = 0;
  std::uint32_t Cylinder = 0;
  std::uint8_t RepeatCount = 0, COE = 0, TLevel = 0, TLevelDDRS = 0, C_SD = 0, EDACCounter0Config = 0,
               EDACCounter1Config = 0;
};
struct ManufacturingTestModeArgs {
  std::uint8_t DriveCommand = 0, S = 0, Byte2 = 0, Byte3 = 0, Byte4 = 0, Wreg = 0, Rreg = 0;
};
struct ReadReadChannelArgs {
  std::uint8_t BankNumber = 0;
  std::uint16_t RegisterAddress = 0, ByteCount = 0;
  std::uint8_t DisV = 0;
  std::uint16_t Rev = 0;
};
struct WriteReadChannelArgs {
  std::uint8_t BankNumber = 0;
  std::uint16_t RegisterAddress = 0;
  std::uint8_t MaskByte = 0;
  std::uint16_t RegisterValue = 0;
  std::uint8_t DisV = 0;
  std::uint16_t Rev = 0;
};
struct SendServoCommandArgs {
  // The eight words alone take 16 bytes, more than a 10-byte CDB has, and with the flags there are
  // thirteen members against the twelve slots of Yub2Values. A CYub2 row can therefore not carry
  // each of them in a place of its own.
  std::uint16_t ServoCommand = 0, Parm1 = 0, Parm2 = 0, Parm3 = 0, Parm4 = 0, Parm5 = 0, Parm6 = 0, Parm7 = 0;
  std::uint8_t D = 0, T = 0, F = 0, O = 0, CO = 0;
};
struct GetDriveLimitsArgs {
  std::uint8_t H = 0;
};
struct GetDriveInfoArgs {
  std::uint8_t InfoSpecifier = 0;
  std::uint16_t RequestedLen = 0;
};
struct SpinUpDownArgs {
  std::uint8_t S = 0;
};
struct FormatSystemAreaArgs {
  std::uint16_t Pattern = 0;
};
struct DumpSMARTPagesArgs {
  std::uint8_t Mode = 0;
  std::uint32_t Offset = 0, TransferLen = 0;
};
struct SMARTCommandsArgs {
  std::uint8_t Command = 0, Arg1 = 0;
  std::uint16_t Arg2 = 0;
  std::uint32_t MemoryOffset = 0, AllocationLen = 0;
};
struct GetTemperatureArgs {
  std::uint8_t Type = 0;
};
struct FastIODataCollectionArgs {
  std::uint32_t Cyl = 0;
  std::uint8_t Head = 0, Random = 0, Unformatted = 0, DisableSeek = 0, LimitWedgeTransferSize = 0,
               LimitNumberOfTransferWedges = 0;
  std::uint16_t WriteStartingWedgeIndex = 0;
  std::uint32_t WedgeTransferSize = 0;
  std::uint16_t NumberOfWedgesToTransferOnWrite = 0, NumberOfRevolutionsToTakeData = 0;
  std::uint32_t WriteDataRepeatLength = 0;
  std::uint16_t ReadStartingWedgeIndex = 0, NumberOfWedgesToTransferOnRead = 0, FaultMask = 0;
  std::uint8_t ReturnReadChanneldata = 0, ReturnServodata = 0, RetrieveDataWhileWriting = 0,
               RetrieveDataWhileReading = 0;
  std::uint32_t ServoIndexsParm1 = 0, ServoIndexsParm2 = 0, ServoIndexsParm3 = 0;
  // Three address and bank pairs, declared interleaved: each address is followed by its own bank.
  // They are 16 bits wide, whereas ReadWedgeSuperSectorArgs keeps its address and bank in bytes.
  std::uint16_t ReadChannelRegisterAdd1 = 0, ReadChannelRegisterBank1 = 0, ReadChannelRegisterAdd2 = 0,
                ReadChannelRegisterBank2 = 0, ReadChannelRegisterAdd3 = 0, ReadChannelRegisterBank3 = 0;
  // Borrowed like WritePatternBuf, and again with a separate length, WriteDataRepeatLength, that
  // the record does not check against it.
  std::span<const std::uint8_t> DataBufferToRepeat{};  // empty: none; its size is the buffer's real size
};
struct ReportTrackAttributesArgs {
  std::uint32_t Cyl = 0;
  std::uint8_t Head = 0;
};
struct ReadDravolArgs {
  std::uint16_t Flags = 0, FileType = 0;
};
struct WriteDravolArgs {
  std::uint16_t Flags = 0;
  std::uint8_t B = 0;
  std::uint16_t FileType = 0;
};
struct BIPSControlArgs {
  std::uint8_t ET = 0, DR = 0;
};
struct ReadBIPSLBAArgs {
  // 32 bits, unlike the 64-bit LBA of ReadLBAArgs: block 0x100000000 would be cut to 0.
  std::uint32_t LBA = 0;
};
struct WriteBIPSLBAArgs {
  std::uint32_t LBA = 0;
  std::uint8_t DNI = 0;
};

// ---- standard SCSI commands ------------------------------------------------------

// ExecuteCdb6 to ExecuteCdb16: the first 6, 10, 12 or 16 command bytes are used.
// A data view and a length, both non-zero, stand in for the command's data buffer
// and transfer length; the view's size is that buffer's real size.
struct ExecuteCdbArgs {
  std::array<std::uint8_t, 16> cdb{};
  // The bytes are writable, unlike the pattern views above, because a raw CDB may also bring data
  // in. The record does not own them.
  std::span<std::uint8_t> data{};
  // With a view set but this left at 0, the view is ignored and the command's own buffer and
  // length apply.
  std::uint32_t dataLength = 0;
};
struct RequestSenseArgs {
  std::uint8_t descriptorFormat = 0;
  std::uint8_t allocationLength = 0;
};
struct InquiryArgs {
  std::uint8_t pageCode = 0, allocationLength = 0, EVPD = 0, CmdDt = 0;
};
struct Read6Args {
  // READ(6) has room for 21 address bits, so 0x1FFFFF is the last block it can reach, though the
  // member holds more.
  std::uint32_t LBA = 0;
  // In the six-byte commands a length of 0 means 256 blocks, not none; Read10Args differs, where 0
  // transfers nothing.
  std::uint8_t Len = 0;
};
struct Read10Args {
  std::uint32_t LBA = 0;
  std::uint16_t Len = 0;
  std::uint8_t DPO = 0, FUA = 0, RelAddr = 0;
};
// ReadLong10, WriteLong10 (which has no correct flag)
struct Long10Args {
  std::uint32_t LBA = 0;
  std::uint16_t byteCount = 0;
  std::uint8_t correct = 0, RelAddr = 0;
};
// ReadBufferCmd, WriteBufferCmd, DownloadFirmware
struct BufferArgs {
  std::uint8_t Mode = 0, BufferID = 0;
  // The buffer commands carry offset and length in three bytes each, so 0xFFFFFF is the largest
  // value that fits.
  std::uint32_t BufferOffset = 0, Length = 0;
};
struct Write6Args {
  std::uint32_t LBA = 0;
  std::uint8_t Len = 0;
};
struct Write10Args {
  std::uint32_t LBA = 0;
  std::uint16_t Len = 0;
  std::uint8_t DPO = 0, FUA = 0, RelAddr = 0, EBP = 0;
};
struct StartStopUnitArgs {
  std::uint8_t immediate = 0, start = 0;
};
struct ReadCapacity10Args {
  // The first member is a placeholder: a positional {1} sets it and leaves RelAddr 0.
  std::uint8_t unused = 0, RelAddr = 0;
  std::uint32_t LBA = 0;
  std::uint8_t PMI = 0;
};
// ModeSense6, ModeSense10
struct ModeSenseArgs {
  std::uint8_t pageCode = 0;
  // Wide enough for the ten-byte form. The six-byte CDB has one length byte, where 256 does not
  // fit and its low byte would read as 0.
  std::uint16_t allocationLength = 0;
  // PC is a two-bit selector, not a flag: 0 current, 1 changeable, 2 default and 3 saved values.
  std::uint8_t subPageCode = 0, DBD = 0, LLBAA = 0, PC = 0;
};
// ModeSelect6, ModeSelect10
struct ModeSelectArgs {
  std::uint16_t parameterListLen = 0;
  std::uint8_t PF = 0, SP = 0;
};
struct SendDiagnosticArgs {
  std::uint8_t SelfTestCode = 0, PF = 0, SelfTest = 0, DevOffL = 0, UnitOffL = 0;
  std::uint16_t ParmListLen = 0;
};
struct ReceiveDiagnosticArgs {
  std::uint8_t PCV = 0, PageCode = 0;
  std::uint16_t AllocationLen = 0;
};

// ---- standard ATA commands -------------------------------------------------------

// The LBA argument: the address, the block count and a further word handed on to
// the target, the command code of the generic forms and the no-retry flag of the
// 28-bit forms that have a command without retries.
struct AtaLbaArgs {
  // The 28-bit commands reach block 0x0FFFFFFF at most, the 48-bit ones 0xFFFFFFFFFFFF; this
  // member can hold addresses beyond both.
  std::uint64_t lba = 0;
  std::uint32_t blockCount = 0;
  std::uint32_t further = 0;
  std::uint8_t commandCode = 0;
  std::uint8_t noRetry = 0;
};
// SET FEATURES, SET MULTIPLE MODE (sector count), SMART (features, count, LBA low).
struct AtaRegisterArgs {
  std::uint8_t features = 0, sectorCount = 0, lbaHigh = 0, lbaMid = 0, lbaLow = 0;
};
// STANDBY, IDLE: the timer value (the sector count).
struct AtaTimerArgs {
  // A coded period, not seconds: 0 turns the timer off, and 1 to 240 count steps of 5 seconds, so
  // 120 is 10 minutes. From 241 the steps are 30 minutes.
  std::uint8_t timer = 0;
};

// ---- packets ---------------------------------------------------------------------

// SendPacket, RetrievePacket
struct PacketTransferArgs {
  std::uint32_t unused = 0;
  // The second member, so a positional {512} would set `unused` and leave the byte count 0.
  std::uint32_t byteCount = 0;
};
