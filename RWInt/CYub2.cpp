#include "RWInt/CYub2.h"

#include <algorithm>
#include <mutex>

#include "platform/VendorSettings.h"

using QyrDIF::SCSI_DIRECTION_IN;
using QyrDIF::SCSI_DIRECTION_NONE;
using QyrDIF::SCSI_DIRECTION_OUT;
using QyrDIF::ScsiRequest;

namespace {

// ---- the fields ---------------------------------------------------------------------

constexpr Yub2Field bits(std::uint8_t value, std::uint8_t byte, std::uint8_t bit, std::uint8_t width = 1,
                         std::uint8_t from = 0) {
  return {Yub2Place::Bits, value, byte, bit, width, from};
}
constexpr Yub2Field bigEndian(std::uint8_t value, std::uint8_t byte, std::uint8_t bytes, std::uint8_t from = 0) {
  return {Yub2Place::BigEndian, value, byte, 0, bytes, from};
}
constexpr Yub2Field lowFirst(std::uint8_t value, std::uint8_t byte, std::uint8_t bytes) {
  return {Yub2Place::LowFirst, value, byte, 0, bytes, 0};
}
constexpr Yub2Field constant(std::uint8_t byte, std::uint8_t value) {
  return {Yub2Place::Constant, 0, byte, 0, 1, value};
}
constexpr Yub2Field when(Yub2Field field, std::uint8_t value, std::uint32_t equals) {
  field.whenValue = value;
  field.whenEquals = equals;
  return field;
}

// The values of each row, in the order its operation lists them (values() below).
struct Unlock { enum : std::uint8_t { lun, key0, key1 }; };
struct Seek { enum : std::uint8_t { head, cyl, CYC, RD, ST_DP, DS, ANYC }; };
struct TrackW { enum : std::uint8_t { Head, Cyl, XFR, DC, AC, HS, LBA }; };
struct TrackR { enum : std::uint8_t { Head, Cyl, XFR, RDGT, LBA }; };
struct Phys { enum : std::uint8_t { Head, Sector, Cylinder, RAW, NS, RDGT }; };
struct Ram { enum : std::uint8_t { AM, AllocationLen, Lun }; };
struct Ctl { enum : std::uint8_t { Address, Len, Wrt, Sft, DR, WC, P, G, SM, SP, Lun }; };
struct Etf { enum : std::uint8_t { FileBlockNumber, SA, RS, Lun }; };
struct Coe { enum : std::uint8_t { Head, Cylinder, RepeatCount, COE, TLevel, TLevelDDRS, EDAC0, EDAC1 }; };
struct Mtm { enum : std::uint8_t { DriveCommand, S, Byte2, Byte3, Byte4, Wreg, Rreg }; };
struct Channel { enum : std::uint8_t { BankNumber, RegisterAddress, ByteCount, DisV, MaskByte, RegisterValue }; };
struct Servo { enum : std::uint8_t { ServoCommand, Parm1, Parm2, D, T, F, O, CO }; };
struct Dump { enum : std::uint8_t { Mode, Offset, TransferLen }; };
struct Smart { enum : std::uint8_t { Command, Arg1, Arg2 }; };

constexpr std::uint8_t kAlways = 0xFF;
using D = Yub2Direction;
using Op = RwOperation;

// Cylinder bits 18-16 in byte 1 bits 7-5, head & 1Fh below them, cylinder bits
// 15-0 in bytes 2-3: the address of the track and sector commands.
#define ZKV_YUB2_TRACK(head, cyl) bits(cyl, 1, 5, 3, 16), bits(head, 1, 0, 5), bigEndian(cyl, 2, 2)

// Every diagnostic CDB of the family: operation, opcode, CDB length, direction
// (and the value it follows), the secret bytes, the fields. CDB bytes no field
// names are 0; a value wider than its field is cut to it.
constexpr Yub2Row kRows[] = {
    {Op::UnlockUnit, 0xDF, 6, D::None, 0, 0x000C,
     {bits(Unlock::lun, 1, 5, 3), bits(Unlock::key0, 2, 0, 8), bits(Unlock::key1, 3, 0, 8)}},
    {Op::PhysicalSeek, 0xC9, 6, D::In, 0, 0,
     {bits(Seek::head, 1, 0, 5), bigEndian(Seek::cyl, 2, 2), bits(Seek::CYC, 4, 7), bits(Seek::RD, 4, 6),
      bits(Seek::ST_DP, 4, 5), bits(Seek::DS, 4, 4), bits(Seek::ANYC, 5, 7)}},
    {Op::WriteTrack, 0xCF, 6, D::Out, 0, 0,
     {ZKV_YUB2_TRACK(TrackW::Head, TrackW::Cyl), constant(4, 1), bits(TrackW::XFR, 5, 7), bits(TrackW::DC, 5, 6),
      bits(TrackW::AC, 5, 5), bits(TrackW::HS, 5, 4), bits(TrackW::LBA, 5, 3)}},
    {Op::ReadTrack, 0xCE, 6, D::In, 0, 0,
     {ZKV_YUB2_TRACK(TrackR::Head, TrackR::Cyl), constant(4, 1), bits(TrackR::XFR, 5, 7), bits(TrackR::RDGT, 5, 6),
      bits(TrackR::LBA, 5, 3)}},
    // RAW is ORed into bit 4, over the head's; the sector's bits 11-8 go to byte 5 bits 5-2.
    {Op::ReadPhysicalSector, 0xCA, 6, D::In, 0, 0,
     {ZKV_YUB2_TRACK(Phys::Head, Phys::Cylinder), bits(Phys::RAW, 1, 4), bits(Phys::Sector, 4, 0, 8),
      bits(Phys::NS, 5, 7), bits(Phys::RDGT, 5, 6), bits(Phys::Sector, 5, 2, 4, 8)}},
    {Op::WritePhysicalSector, 0xCB, 6, D::Out, 0, 0,
     {ZKV_YUB2_TRACK(Phys::Head, Phys::Cylinder), bits(Phys::RAW, 1, 4), bits(Phys::Sector, 4, 0, 8),
      bits(Phys::Sector, 5, 2, 4, 8)}},
    {Op::RamPointers, 0xDE, 6, D::In, 0, 0,
     {bits(Ram::Lun, 1, 5, 3), bits(Ram::AM, 1, 0, 2), bits(Ram::AllocationLen, 4, 0, 8)}},
    // Address bits 28-24 in byte 1, 23-8 in bytes 2-3; bits 7-0 are not sent.
    {Op::RWControllerAddrSpc8Bit, 0xD4, 6, D::OutWhenSet, Ctl::Wrt, 0,
     {bits(Ctl::Lun, 1, 5, 3), bits(Ctl::Address, 1, 0, 5, 24), bigEndian(Ctl::Address, 2, 2, 8),
      bits(Ctl::Len, 4, 0, 8), bits(Ctl::Wrt, 5, 7), bits(Ctl::Sft, 5, 6), bits(Ctl::DR, 5, 5), bits(Ctl::WC, 5, 4),
      bits(Ctl::P, 5, 3), bits(Ctl::G, 5, 2)}},
    {Op::RWControllerAddrSpc16Bit, 0xFA, 10, D::OutWhenSet, Ctl::Wrt, 0,
     {bits(Ctl::Lun, 1, 5, 3), bigEndian(Ctl::Address, 2, 4), bigEndian(Ctl::Len, 7, 2), bits(Ctl::Wrt, 9, 7),
      bits(Ctl::Sft, 9, 6), bits(Ctl::DR, 9, 5), bits(Ctl::WC, 9, 4), bits(Ctl::P, 9, 3), bits(Ctl::G, 9, 2),
      bits(Ctl::SM, 9, 1), bits(Ctl::SP, 9, 0)}},
    {Op::ReadETF, 0xD0, 6, D::In, 0, 0,
     {bits(Etf::Lun, 1, 5, 3), bits(Etf::SA, 1, 1), bits(Etf::RS, 1, 0), bigEndian(Etf::FileBlockNumber, 2, 2)}},
    // D1h: the write of D0h's block (with D0h the drive could not tell it from a read).
    {Op::WriteETF, 0xD1, 6, D::Out, 0, 0,
     {bits(Etf::Lun, 1, 5, 3), bits(Etf::SA, 1, 1), bits(Etf::RS, 1, 0), bigEndian(Etf::FileBlockNumber, 2, 2)}},
    {Op::COEReadTrack, 0xF1, 10, D::In, 0, 0,
     {ZKV_YUB2_TRACK(Coe::Head, Coe::Cylinder), bits(Coe::RepeatCount, 4, 0, 8), bits(Coe::COE, 5, 7),
      bits(Coe::TLevel, 6, 0, 5), bits(Coe::TLevelDDRS, 7, 0, 5), bits(Coe::EDAC0, 8, 0, 5),
      bits(Coe::EDAC1, 9, 0, 5)}},
    {Op::ManufacturingTestMode, 0xC4, 6, D::In, 0, 0,
     {bits(Mtm::S, 1, 7), bits(Mtm::DriveCommand, 1, 0, 4), bits(Mtm::Byte2, 2, 0, 8), bits(Mtm::Byte3, 3, 0, 8),
      bits(Mtm::Byte4, 4, 0, 8), bits(Mtm::Rreg, 5, 7), bits(Mtm::Wreg, 5, 6)}},
    {Op::ReadReadChannel, 0xFC, 10, D::In, 0, 0,
     {bits(Channel::DisV, 1, 7), bits(Channel::BankNumber, 1, 0, 2), bits(Channel::RegisterAddress, 2, 0, 8),
      bits(Channel::ByteCount, 8, 0, 8)}},
    // Byte 5 = 1 tells the write from the read.
    {Op::WriteReadChannel, 0xFC, 10, D::In, 0, 0,
     {bits(Channel::DisV, 1, 7), bits(Channel::BankNumber, 1, 0, 2), bits(Channel::RegisterAddress, 2, 0, 8),
      bits(Channel::MaskByte, 3, 0, 8), bits(Channel::RegisterValue, 4, 0, 8), constant(5, 1)}},
    {Op::SendServoCommand, 0xF6, 10, D::InWhenData, 0, 0,
     {bits(Servo::D, 1, 4), bits(Servo::T, 1, 3), bits(Servo::F, 1, 2), bits(Servo::O, 1, 1), bits(Servo::CO, 1, 0),
      lowFirst(Servo::ServoCommand, 2, 2), lowFirst(Servo::Parm1, 4, 2), lowFirst(Servo::Parm2, 6, 2)}},
    {Op::DumpSMARTPages, 0xE6, 10, D::In, 0, 0,
     {bits(Dump::Mode, 2, 0, 5), bigEndian(Dump::Offset, 3, 3), bigEndian(Dump::TransferLen, 6, 3)}},
    // The arguments go only with sub-commands 9 and 11, as the whole command value says.
    {Op::SMARTCommands, 0xC7, 6, D::In, 0, 0,
     {bits(Smart::Command, 1, 0, 5), when(bigEndian(Smart::Arg2, 2, 2), Smart::Command, 9),
      when(bits(Smart::Arg1, 2, 0, 8), Smart::Command, 11), when(bits(Smart::Arg2, 3, 0, 8), Smart::Command, 11)}},
};
#undef ZKV_YUB2_TRACK

consteval bool rowsWellFormed() {
  for (const Yub2Row& row : kRows) {
    if (row.cdbLength != 6 && row.cdbLength != 10) return false;
    for (const Yub2Field& field : row.fields) {
      if (field.place == Yub2Place::Unused) continue;
      const unsigned bytes = field.place == Yub2Place::BigEndian || field.place == Yub2Place::LowFirst ? field.width : 1;
      if (field.byte == 0 || field.byte + bytes > row.cdbLength || field.value >= 12) return false;
      if (field.place == Yub2Place::Bits && (field.width == 0 || field.bit + field.width > 8)) return false;
      if (field.whenValue != kAlways && field.whenValue >= 12) return false;
    }
  }
  return true;
}
static_assert(rowsWellFormed(), "every field lies inside its CDB, after the opcode");

// The one-bit switches: the byte and bit each drives, and the bit's state for the
// value 1 (enabled; for the TCC switch, TCC_ENABLE_BACKGROUND_UPDATE).
constexpr Yub2SwitchBit kSwitchBits[] = {
    {Op::SetDataScrubbing, 5, 3, false},
    {Op::SetForceNextResetCold, 1, 7, true},
    {Op::SetFreeRetryControl, 1, 1, false},
    {Op::SetHiddenRetryControl, 2, 4, false},
    {Op::SetInterCommandActivity, 5, 2, false},
    {Op::SetPowerManagementControl, 1, 3, false},
    {Op::SetPowerOnSelfTest, 2, 1, false},
    {Op::SetMapReadOffsetFlawsDFF, 4, 4, true},
    {Op::SetMapWriteOffsetFlawsDFF, 4, 3, true},
    {Op::SetEnableSpinup, 8, 1, true},
    {Op::SetReportHiddenRetryControl, 2, 5, true},
    {Op::SetSTIRControl, 1, 5, false},
    {Op::SetSystemTableRecovery, 1, 4, false},
    {Op::SetTCCControl, 3, 5, false},
    {Op::SetClearFormatCorruptCondition, 1, 7, true},  // the bit of SetForceNextResetCold
    {Op::SetOneCRCPerPacket, 5, 5, true},
    {Op::SetOneSectorPerPacket, 5, 4, true},
    {Op::SetContHeatToWriter, 1, 0, true},
    {Op::SetMRBiasChop, 1, 2, false},
    {Op::SetPFast, 1, 6, true},
    {Op::SetDataECCCorrectionOTF, 1, 0, false},  // the bit of SetContHeatToWriter
    {Op::SetControlFlag21, 8, 2, false},
};

// The switches of more than one bit.
constexpr Op kWideSwitches[] = {Op::SetEccControl, Op::SetErrorRecoveryStep, Op::SetVoltageMargin, Op::SetZAPControl};

// SetZAPControl by value: byte 4 bits 6 and 5, byte 5 bits 1 and 0.
constexpr std::array<std::array<bool, 4>, 4> kZap{{
    {false, true, false, false},  // DISABLE_ALL_ZAP
    {false, false, true, false},  // ENABLE_READ_ZAP_ONLY
    {false, false, false, true},  // ENABLE_WRITE_ZAP_ONLY
    {true, false, false, false},  // ENABLE_ALL_ZAP
}};

const Yub2Row* rowOf(RwOperation operation) {
  const auto it = std::find_if(std::begin(kRows), std::end(kRows),
                               [operation](const Yub2Row& row) { return row.operation == operation; });
  return it == std::end(kRows) ? nullptr : &*it;
}

void setBit(CYub2::FeatureCdb& cdb, std::size_t byte, unsigned bit, bool on) {
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  cdb[byte] = static_cast<std::uint8_t>(on ? cdb[byte] | mask : cdb[byte] & ~mask);
}

std::uint32_t directionOf(const Yub2Row& row, const Yub2Values& values, std::uint32_t transferLength) {
  switch (row.direction) {
    case D::None: return SCSI_DIRECTION_NONE;
    case D::In: return SCSI_DIRECTION_IN;
    case D::Out: return SCSI_DIRECTION_OUT;
    case D::OutWhenSet: return values[row.directionValue] == 1 ? SCSI_DIRECTION_OUT : SCSI_DIRECTION_IN;
    case D::InWhenData: return transferLength != 0 ? SCSI_DIRECTION_IN : SCSI_DIRECTION_NONE;
  }
  return SCSI_DIRECTION_NONE;
}

}  // namespace

CYub2::CYub2(const QyrDIF::TargetRef& target) : CRwDevice(target), CRwScsi(target) {}

std::span<const Yub2Row> CYub2::cdbRows() { return kRows; }
std::span<const Yub2SwitchBit> CYub2::switchBits() { return kSwitchBits; }

bool CYub2::supports(RwOperation operation) {
  const auto slot = static_cast<std::size_t>(operation);
  if (slot >= static_cast<std::size_t>(Op::ExecuteCdb6) && slot <= static_cast<std::size_t>(Op::ReceiveDiagnostic))
    return true;
  return operation == Op::DownloadFirmware || rowOf(operation) != nullptr ||
         std::ranges::find(kWideSwitches, operation) != std::end(kWideSwitches) ||
         std::ranges::any_of(kSwitchBits, [operation](const Yub2SwitchBit& row) { return row.operation == operation; });
}

std::array<std::uint8_t, 16> CYub2::encode(const Yub2Row& row, const Yub2Values& values) {
  std::array<std::uint8_t, 16> cdb{};
  cdb[0] = row.opcode;
  for (const Yub2Field& field : row.fields) {
    if (field.place == Yub2Place::Unused) continue;
    if (field.whenValue != kAlways && values[field.whenValue] != field.whenEquals) continue;
    const std::uint32_t value = values[field.value] >> field.from;
    switch (field.place) {
      case Yub2Place::Bits:
        cdb[field.byte] |= static_cast<std::uint8_t>((value & ((1u << field.width) - 1)) << field.bit);
        break;
      case Yub2Place::BigEndian:
        for (unsigned i = 0; i < field.width; ++i)
          cdb[field.byte + i] = static_cast<std::uint8_t>(value >> (8 * (field.width - 1 - i)));
        break;
      case Yub2Place::LowFirst:
        for (unsigned i = 0; i < field.width; ++i) cdb[field.byte + i] = static_cast<std::uint8_t>(value >> (8 * i));
        break;
      case Yub2Place::Constant:
        cdb[field.byte] |= field.from;
        break;
      case Yub2Place::Unused:
        break;
    }
  }
  return cdb;
}

// ---- the own interface -------------------------------------------------------------------

std::uint8_t* CYub2::buildPacketHeader(RwCommand&, std::uint32_t) { return nullptr; }
std::uint32_t CYub2::checkResponseHeader(std::span<const std::uint8_t>) { return 0; }
std::uint8_t CYub2::executeTaskFile(RwCommand&, const AtaLbaArgs&) { return RW_STATUS_COMMAND_NOT_SUPPORTED; }
std::uint8_t CYub2::reservedOperation1(RwCommand&) { return RW_STATUS_COMMAND_NOT_SUPPORTED; }
std::uint8_t CYub2::reservedOperation2(RwCommand&) { return RW_STATUS_COMMAND_NOT_SUPPORTED; }

std::uint8_t CYub2::SendPacket(RwCommand&, const PacketTransferArgs&) { return RW_STATUS_COMMAND_NOT_SUPPORTED; }
std::uint8_t CYub2::RetrievePacket(RwCommand&, const PacketTransferArgs&) { return RW_STATUS_COMMAND_NOT_SUPPORTED; }

// ---- the diagnostic CDBs ---------------------------------------------------------------------

std::uint8_t CYub2::runCdb(RwCommand& command, RwOperation operation, const Yub2Values& values) {
  const Yub2Row& row = *rowOf(operation);
  std::uint8_t status = 0;
  const std::shared_ptr<QyrDIF::CScsi> target = scsiTarget(status);
  if (!target) return status;
  ScsiRequest request;
  prepareRequest(command, request, /*clearStatus=*/false);
  const std::array<std::uint8_t, 16> cdb = encode(row, values);
  std::copy(cdb.begin(), cdb.end(), request.cdb);
  request.cdbLength = row.cdbLength;
  request.redactedCdbBytes = row.redacted;
  request.direction = directionOf(row, values, command.transferLength);
  if (request.direction == SCSI_DIRECTION_NONE) dropData(request);
  return runRequest(command, *target, request);
}

std::uint8_t CYub2::UnlockUnit(RwCommand& command, const UnlockUnitArgs& args) {
  // The key bytes are the family's, from the vendor settings; the script's key is not sent.
  const auto key = platform::vendorSettings().legacyFactoryUnlock;
  if (!key) return RW_STATUS_INVALID_PARAMETER;
  return runCdb(command, Op::UnlockUnit, {args.lun, (*key)[0], (*key)[1]});
}

std::uint8_t CYub2::PhysicalSeek(RwCommand& command, const PhysicalSeekArgs& a) {
  return runCdb(command, Op::PhysicalSeek, {a.head, a.cyl, a.CYC, a.RD, a.ST_DP, a.DS, a.ANYC});
}

std::uint8_t CYub2::WriteTrack(RwCommand& command, const WriteTrackArgs& a) {
  return runCdb(command, Op::WriteTrack, {a.Head, a.Cyl, a.XFR, a.DC, a.AC, a.HS, a.LBA});
}

std::uint8_t CYub2::ReadTrack(RwCommand& command, const ReadTrackArgs& a) {
  return runCdb(command, Op::ReadTrack, {a.Head, a.Cyl, a.XFR, a.RDGT, a.LBA});
}

std::uint8_t CYub2::ReadPhysicalSector(RwCommand& command, const ReadPhysicalSectorArgs& a) {
  return runCdb(command, Op::ReadPhysicalSector, {a.Head, a.Sector, a.Cylinder, a.RAW, a.NS, a.RDGT});
}

std::uint8_t CYub2::WritePhysicalSector(RwCommand& command, const WritePhysicalSectorArgs& a) {
  return runCdb(command, Op::WritePhysicalSector, {a.Head, a.Sector, a.Cylinder, a.RAW});
}

std::uint8_t CYub2::RamPointers(RwCommand& command, const RamPointersArgs& a) {
  return runCdb(command, Op::RamPointers, {a.AM, a.AllocationLen, a.Lun});
}

std::uint8_t CYub2::RWControllerAddrSpc8Bit(RwCommand& command, const RWControllerAddrSpc8BitArgs& a) {
  return runCdb(command, Op::RWControllerAddrSpc8Bit, {a.Address, a.Len, a.Wrt, a.Sft, a.DR, a.WC, a.P, a.G, 0, 0, a.Lun});
}

std::uint8_t CYub2::RWControllerAddrSpc16Bit(RwCommand& command, const RWControllerAddrSpc16BitArgs& a) {
  return runCdb(command, Op::RWControllerAddrSpc16Bit,
                {a.Address, a.Len, a.Wrt, a.Sft, a.DR, a.WC, a.P, a.G, a.SM, a.SP, a.Lun});
}

std::uint8_t CYub2::ReadETF(RwCommand& command, const ReadETFArgs& a) {
  return runCdb(command, Op::ReadETF, {a.FileBlockNumber, a.SA, a.R, a.Lun});
}

std::uint8_t CYub2::WriteETF(RwCommand& command, const WriteETFArgs& a) {
  return runCdb(command, Op::WriteETF, {a.FileBlockNumber, a.SA, a.S, a.Lun});
}

std::uint8_t CYub2::COEReadTrack(RwCommand& command, const COEReadTrackArgs& a) {
  return runCdb(command, Op::COEReadTrack,
                {a.Head, a.Cylinder, a.RepeatCount, a.COE, a.TLevel, a.TLevelDDRS, a.EDACCounter0Config,
                 a.EDACCounter1Config});
}

std::uint8_t CYub2::ManufacturingTestMode(RwCommand& command, const ManufacturingTestModeArgs& a) {
  return runCdb(command, Op::ManufacturingTestMode, {a.DriveCommand, a.S, a.Byte2, a.Byte3, a.Byte4, a.Wreg, a.Rreg});
}

std::uint8_t CYub2::ReadReadChannel(RwCommand& command, const ReadReadChannelArgs& a) {
  return runCdb(command, Op::ReadReadChannel, {a.BankNumber, a.RegisterAddress, a.ByteCount, a.DisV});
}

std::uint8_t CYub2::WriteReadChannel(RwCommand& command, const WriteReadChannelArgs& a) {
  return runCdb(command, Op::WriteReadChannel, {a.BankNumber, a.RegisterAddress, 0, a.DisV, a.MaskByte, a.RegisterValue});
}

std::uint8_t CYub2::SendServoCommand(RwCommand& command, const SendServoCommandArgs& a) {
  return runCdb(command, Op::SendServoCommand, {a.ServoCommand, a.Parm1, a.Parm2, a.D, a.T, a.F, a.O, a.CO});
}

std::uint8_t CYub2::DumpSMARTPages(RwCommand& command, const DumpSMARTPagesArgs& a) {
  return runCdb(command, Op::DumpSMARTPages, {a.Mode, a.Offset, a.TransferLen});
}

std::uint8_t CYub2::SMARTCommands(RwCommand& command, const SMARTCommandsArgs& a) {
  return runCdb(command, Op::SMARTCommands, {a.Command, a.Arg1, a.Arg2});
}

// ---- the feature switches ---------------------------------------------------------------------

CYub2::FeatureCdb CYub2::featureControlCdb() {
  const std::lock_guard guard(commandMutex());
  return featureControl_;
}

template <class Change>
std::uint8_t CYub2::switchFeature(RwCommand& command, Change change) {
  std::uint8_t status = 0;
  const std::shared_ptr<QyrDIF::CScsi> target = scsiTarget(status);
  if (!target) return status;
  // Changed, copied and sent as one step: a session sharing the device never sends
  // a CDB without the change another one made just before. A failed send keeps it.
  const std::lock_guard guard(commandMutex());
  change(featureControl_);
  ScsiRequest request;
  prepareRequest(command, request, /*clearStatus=*/false);
  std::copy(featureControl_.begin(), featureControl_.end(), request.cdb);
  request.cdbLength = static_cast<std::uint8_t>(featureControl_.size());
  // No data phase: a data-out request of 0 bytes is refused by the target.
  request.direction = SCSI_DIRECTION_NONE;
  dropData(request);
  return runRequest(command, *target, request);
}

std::uint8_t CYub2::switchBit(RwCommand& command, RwOperation operation, std::uint32_t value) {
  const Yub2SwitchBit& row =
      *std::ranges::find_if(kSwitchBits, [operation](const Yub2SwitchBit& r) { return r.operation == operation; });
  const bool set = (value == 1) == row.setWhenEnabled;
  return switchFeature(command, [&](FeatureCdb& cdb) { setBit(cdb, row.byte, row.bit, set); });
}

std::uint8_t CYub2::SetEccControl(RwCommand& command, const SetEccControlArgs& args) {
  return switchFeature(command, [&](FeatureCdb& cdb) {
    const bool on = args.ET == 1;
    setBit(cdb, 3, 6, on);
    if (on) setBit(cdb, 1, 0, false);
    cdb[6] = on ? static_cast<std::uint8_t>(args.TlevelControl) : 0;
  });
}

std::uint8_t CYub2::SetErrorRecoveryStep(RwCommand& command, const SetErrorRecoveryStepArgs& args) {
  return switchFeature(command, [&](FeatureCdb& cdb) {
    const bool on = args.ECT == 1;
    setBit(cdb, 3, 2, on);
    cdb[7] = on ? static_cast<std::uint8_t>(args.ErrorRecoveryStep) : 0;
  });
}

std::uint8_t CYub2::SetVoltageMargin(RwCommand& command, const SetVoltageMarginArgs& args) {
  // Margins accumulate: bits already set stay set.
  return switchFeature(command, [&](FeatureCdb& cdb) { cdb[3] |= static_cast<std::uint8_t>(args.Voltage & 3); });
}

std::uint8_t CYub2::SetZAPControl(RwCommand& command, const SetZAPControlArgs& args) {
  // Another value leaves the CDB as it is, and it still goes out.
  return switchFeature(command, [&](FeatureCdb& cdb) {
    if (args.ZAP >= kZap.size()) return;
    const std::array<bool, 4>& state = kZap[args.ZAP];
    setBit(cdb, 4, 6, state[0]);
    setBit(cdb, 4, 5, state[1]);
    setBit(cdb, 5, 1, state[2]);
    setBit(cdb, 5, 0, state[3]);
  });
}

#define ZKV_YUB2_SWITCH(name, Args, field) \
  std::uint8_t CYub2::name(RwCommand& command, const Args& args) { return switchBit(command, Op::name, args.field); }
ZKV_YUB2_SWITCH(SetDataScrubbing, SetDataScrubbingArgs, DS)
ZKV_YUB2_SWITCH(SetForceNextResetCold, SetForceNextResetColdArgs, FCR)
ZKV_YUB2_SWITCH(SetFreeRetryControl, SetFreeRetryControlArgs, DR)
ZKV_YUB2_SWITCH(SetHiddenRetryControl, SetHiddenRetryControlArgs, DH)
ZKV_YUB2_SWITCH(SetInterCommandActivity, SetInterCommandActivityArgs, IA)
ZKV_YUB2_SWITCH(SetPowerManagementControl, SetPowerManagementControlArgs, P)
ZKV_YUB2_SWITCH(SetPowerOnSelfTest, SetPowerOnSelfTestArgs, PS)
ZKV_YUB2_SWITCH(SetMapReadOffsetFlawsDFF, SetMapReadOffsetFlawsDFFArgs, FMR)
ZKV_YUB2_SWITCH(SetMapWriteOffsetFlawsDFF, SetMapWriteOffsetFlawsDFFArgs, FMW)
ZKV_YUB2_SWITCH(SetEnableSpinup, SetEnableSpinupArgs, ES)
ZKV_YUB2_SWITCH(SetReportHiddenRetryControl, SetReportHiddenRetryControlArgs, RH)
ZKV_YUB2_SWITCH(SetSTIRControl, SetSTIRControlArgs, S)
ZKV_YUB2_SWITCH(SetSystemTableRecovery, SetSystemTableRecoveryArgs, L)
ZKV_YUB2_SWITCH(SetTCCControl, SetTCCControlArgs, TCC_RM)
ZKV_YUB2_SWITCH(SetClearFormatCorruptCondition, SetClearFormatCorruptConditionArgs, CFC)
ZKV_YUB2_SWITCH(SetOneCRCPerPacket, SetOneCRCPerPacketArgs, CPP)
ZKV_YUB2_SWITCH(SetOneSectorPerPacket, SetOneSectorPerPacketArgs, SPI)
ZKV_YUB2_SWITCH(SetContHeatToWriter, SetContHeatToWriterArgs, CH)
ZKV_YUB2_SWITCH(SetMRBiasChop, SetMRBiasChopArgs, B)
ZKV_YUB2_SWITCH(SetPFast, SetPFastArgs, PF)
ZKV_YUB2_SWITCH(SetDataECCCorrectionOTF, SetDataECCCorrectionOTFArgs, E)
ZKV_YUB2_SWITCH(SetControlFlag21, ControlFlagArgs, flag)
#undef ZKV_YUB2_SWITCH
