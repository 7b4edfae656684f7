#include "RWInt/TeskPackets.h"

#include "RWInt/RwStatusTable.h"

namespace tesk {

namespace {

using Ctx = EncodeContext;
using detail::memberValue;

// ---- length rules ----------------------------------------------------------------

template <std::uint64_t N>
std::uint64_t fixed(const Ctx&) {
  return N;
}
std::uint64_t transferLength(const Ctx& c) { return c.transferLength; }
// The "transfer length - 8" forms; never below nothing.
std::uint64_t transferMinus8(const Ctx& c) { return c.transferLength > 8 ? c.transferLength - 8 : 0; }
// A member's count of blocks, plus fixed bytes.
template <auto Count, std::uint64_t Plus>
std::uint64_t blocksPlus(const Ctx& c) {
  return memberValue<Count>(c.args) * c.blockSize + Plus;
}
// A member's byte count, times `Times`, plus fixed bytes.
template <auto Bytes, std::uint64_t Plus, std::uint64_t Times = 1>
std::uint64_t bytesPlus(const Ctx& c) {
  return memberValue<Bytes>(c.args) * Times + Plus;
}
template <std::uint64_t Plus>
std::uint64_t blockPlus(const Ctx& c) {
  return c.blockSize + Plus;
}

// ---- argument checks -------------------------------------------------------------

// The channel commands of the Tesk2 family know revision 1 only.
template <class A>
std::uint8_t revisionOne(const Ctx& c) {
  return c.as<A>().Rev > 1 ? RW_STATUS_VORM_REVISION_NOT_SUPPORTED : 0;
}

// A register size belongs to memory area 4, which has units of 1, 2 or 4 bytes.
std::uint8_t registerSize(const Ctx& c) {
  const auto& a = c.as<DriveMemoryArgs>();
  if (a.MemoryArea != 4) return a.RegisterSize != 0 ? RW_STATUS_INVALID_PARAMETER : 0;
  return a.RegisterSize > 2 ? RW_STATUS_INVALID_PARAMETER : 0;
}
std::uint64_t memoryUnit(const DriveMemoryArgs& a) { return a.MemoryArea == 4 ? 1u << a.RegisterSize : 1u; }

// A buffer the packet copies must hold the bytes it names.
std::uint8_t patternHeld(const Ctx& c) {
  const auto& a = c.as<WriteWedgeSuperSectorArgs>();
  return a.WritePatternBuf.size() < a.WritePatternSize ? RW_STATUS_INVALID_PARAMETER : 0;
}
std::uint8_t repeatHeld(const Ctx& c) {
  const auto& a = c.as<FastIODataCollectionArgs>();
  return a.DataBufferToRepeat.size() < a.WriteDataRepeatLength ? RW_STATUS_INVALID_PARAMETER : 0;
}

// Revision 1 of the read-channel read has 8-bit addresses and counts.
std::uint8_t channelBytes(const Ctx& c) {
  const auto& a = c.as<ReadReadChannelArgs>();
  return a.RegisterAddress > 255 || a.ByteCount > 255 ? RW_STATUS_VORM_INVALID_PARAMETER_FOR_REVISION : 0;
}

// ---- copies ----------------------------------------------------------------------

// The bytes of `source` at `at`, then zeros to the packet's end.
void copyAt(std::span<std::uint8_t> packet, std::size_t at, std::span<const std::uint8_t> source) {
  std::copy(source.begin(), source.end(), packet.begin() + static_cast<std::ptrdiff_t>(at));
  std::fill(packet.begin() + static_cast<std::ptrdiff_t>(at + source.size()), packet.end(), std::uint8_t{0});
}
void copyPattern(const Ctx& c, std::span<std::uint8_t> packet) {
  const auto& a = c.as<WriteWedgeSuperSectorArgs>();
  copyAt(packet, 36, a.WritePatternBuf.first(a.WritePatternSize));
}
void copyRepeat(const Ctx& c, std::span<std::uint8_t> packet) {
  const auto& a = c.as<FastIODataCollectionArgs>();
  copyAt(packet, 64, a.DataBufferToRepeat.first(a.WriteDataRepeatLength));
}

// ---- the feature switches: payload 8, overheads 16 and 24, send 16, retrieve 24 -----

constexpr PacketRow switchRow(RwOperation operation, std::uint16_t code, FieldList fields) {
  return {.operation = operation,
          .code = code,
          .payload = fixed<8>,
          .retrieve = fixed<24>,
          .requestOverhead = 16,
          .responseOverhead = 24,
          .fields = fields};
}
// A switch of one flag in byte 12.
template <auto Flag>
constexpr PacketRow flagSwitch(RwOperation operation, std::uint16_t code) {
  return switchRow(operation, code, {bit<Flag>(12, 0)});
}

using Op = RwOperation;

constexpr PacketRow kSwitchRows[] = {
    flagSwitch<&SetDataScrubbingArgs::DS>(Op::SetDataScrubbing, 0x0101),
    flagSwitch<&SetDIIRetryControlArgs::DII>(Op::SetDIIRetryControl, 0x0102),
    switchRow(Op::SetEccControl, 0x0103,
              {field<&SetEccControlArgs::TlevelControl>(12, 2), bit<&SetEccControlArgs::ET>(14, 0)}),
    switchRow(Op::SetErrorRecoveryStep, 0x0104,
              {field<&SetErrorRecoveryStepArgs::ErrorRecoveryStep>(12, 2), bit<&SetErrorRecoveryStepArgs::ECT>(14, 0)}),
    flagSwitch<&SetFactoryProcessArgs::F>(Op::SetFactoryProcess, 0x0105),
    flagSwitch<&SetForceNextResetColdArgs::FCR>(Op::SetForceNextResetCold, 0x0106),
    flagSwitch<&SetFreeRetryControlArgs::DR>(Op::SetFreeRetryControl, 0x0107),
    flagSwitch<&SetHiddenRetryControlArgs::DH>(Op::SetHiddenRetryControl, 0x0108),
    flagSwitch<&SetFullRetryControlArgs::FR>(Op::SetFullRetryControl, 0x0165),  // command number 65h, not 09h
    flagSwitch<&SetInterCommandActivityArgs::IA>(Op::SetInterCommandActivity, 0x0109),
    flagSwitch<&SetPowerManagementControlArgs::P>(Op::SetPowerManagementControl, 0x010C),
    flagSwitch<&SetPowerOnSelfTestArgs::PS>(Op::SetPowerOnSelfTest, 0x010D),
    flagSwitch<&SetMapReadOffsetFlawsDFFArgs::FMR>(Op::SetMapReadOffsetFlawsDFF, 0x010A),
    flagSwitch<&SetMapWriteOffsetFlawsDFFArgs::FMW>(Op::SetMapWriteOffsetFlawsDFF, 0x010B),
    flagSwitch<&SetEnableSpinupArgs::ES>(Op::SetEnableSpinup, 0x010E),
    flagSwitch<&SetReportHiddenRetryControlArgs::RH>(Op::SetReportHiddenRetryControl, 0x010F),
    flagSwitch<&SetSTIRControlArgs::S>(Op::SetSTIRControl, 0x0110),
    flagSwitch<&SetSystemTableRecoveryArgs::L>(Op::SetSystemTableRecovery, 0x0111),
    switchRow(Op::SetTCCControl, 0x0112, {field<&SetTCCControlArgs::TCC_RM>(12, 1, 0x0F)}),
    flagSwitch<&SetClearFormatCorruptConditionArgs::CFC>(Op::SetClearFormatCorruptCondition, 0x0113),
    switchRow(Op::SetVoltageMargin, 0x0114,
              {field<&SetVoltageMarginArgs::Voltage>(12, 1), field<&SetVoltageMarginArgs::RegulatorToMargin>(13, 1)}),
    flagSwitch<&SetWaitForCRCACKArgs::A>(Op::SetWaitForCRCACK, 0x0115),
    switchRow(Op::SetWriteCurrentOffset, 0x0116,
              {field<&SetWriteCurrentOffsetArgs::Offset>(12, 1), field<&SetWriteCurrentOffsetArgs::Direction>(13, 1)}),
    switchRow(Op::SetZAPControl, 0x0117, {field<&SetZAPControlArgs::ZAP>(12, 1, 0x03)}),
    flagSwitch<&SetOneCRCPerPacketArgs::CPP>(Op::SetOneCRCPerPacket, 0x0118),
    flagSwitch<&SetOneSectorPerPacketArgs::SPI>(Op::SetOneSectorPerPacket, 0x0119),
    flagSwitch<&SetContHeatToWriterArgs::CH>(Op::SetContHeatToWriter, 0x011A),
    flagSwitch<&SetMRBiasChopArgs::B>(Op::SetMRBiasChop, 0x011B),
    flagSwitch<&SetPFastArgs::PF>(Op::SetPFast, 0x011C),
    flagSwitch<&SetCERTOfSysDefectTableArgs::DC>(Op::SetCERTOfSysDefectTable, 0x011D),
    flagSwitch<&SetMateDetectionArgs::MDH>(Op::SetMateDetection, 0x011E),
    flagSwitch<&SetSASTimerArgs::ST>(Op::SetSASTimer, 0x011F),
    flagSwitch<&SetDataECCCorrectionOTFArgs::E>(Op::SetDataECCCorrectionOTF, 0x0120),
    flagSwitch<&ControlFlagArgs::flag>(Op::SetControlFlag21, 0x0121),
    flagSwitch<&ControlFlagArgs::flag>(Op::SetControlFlag22, 0x0122),
    flagSwitch<&ControlFlagArgs::flag>(Op::SetControlFlag23, 0x0123),
    flagSwitch<&ControlFlagArgs::flag>(Op::SetControlFlag24, 0x0124),
};

// ---- the other operations --------------------------------------------------------

using PS = PhysicalSeekArgs;
using LS = LogicalSeekArgs;
using WT = WriteTrackArgs;
using RT = ReadTrackArgs;
using ET = EraseTrackArgs;
using TP = TranslatePCHSToLBAArgs;
using RP = ReadPhysicalSectorArgs;
using WP = WritePhysicalSectorArgs;
using RW = ReadWedgeSuperSectorArgs;
using WW = WriteWedgeSuperSectorArgs;
using RL = ReadLBAArgs;
using WL = WriteLBAArgs;
using LL = LongLBAArgs;
using RDT = ReadDriveTablesArgs;
using WDT = WriteDriveTablesArgs;
using DM = DriveMemoryArgs;
using RSF = ReadSystemFileArgs;
using WSF = WriteSystemFileArgs;
using FT = FormatTrackArgs;
using HS = HeadSpikeScreenArgs;
using COE = COEReadTrackArgs;
using RRC = ReadReadChannelArgs;
using WRC = WriteReadChannelArgs;
using SS = SendServoCommandArgs;
using FIO = FastIODataCollectionArgs;

// PhysicalSeek: byte 19 of both revisions but DCR.
#define ZKV_SEEK_FIELDS                                                                                    \
  field<&PS::cyl>(12, 4), field<&PS::offset>(16, 2), field<&PS::head>(18, 1), bit<&PS::RD>(19, 7),         \
      bit<&PS::ST_DP>(19, 6), bit<&PS::CYC>(19, 5), bit<&PS::DS>(19, 4), bit<&PS::ANYC>(19, 3),            \
      bit<&PS::MR>(19, 2), bit<&PS::SAVO>(19, 0)

constexpr PacketRow kOperationRows[] = {
    {.operation = Op::UnlockUnit, .code = 0xFFFF, .payload = fixed<8>, .retrieve = fixed<24>,
     .requestOverhead = 16, .responseOverhead = 24, .fields = {field<&UnlockUnitArgs::key>(12, 4)}, .secretAt = 12},
    {.operation = Op::PhysicalSeek, .code = 0x0133, .payload = fixed<12>, .retrieve = fixed<36>,
     .requestOverhead = 20, .responseOverhead = 24, .fields = {ZKV_SEEK_FIELDS}},
    // Revision 2 adds DCR and still sends revision 1.
    {.operation = Op::PhysicalSeek, .families = kTesk3, .form = 2, .code = 0x0133, .payload = fixed<12>,
     .retrieve = fixed<36>, .requestOverhead = 20, .responseOverhead = 24,
     .fields = {ZKV_SEEK_FIELDS, bit<&PS::DCR>(19, 1)}},
    {.operation = Op::LogicalSeek, .code = 0x0134, .payload = fixed<16>, .retrieve = fixed<36>,
     .requestOverhead = 24, .responseOverhead = 24,
     .fields = {field<&LS::LBA>(12, 8), field<&LS::offset>(20, 2), bit<&LS::RD>(22, 7), bit<&LS::ST>(22, 6),
                bit<&LS::MR>(22, 2), bit<&LS::SAVO>(22, 0)}},
    {.operation = Op::WriteTrack, .code = 0x013C, .payload = transferMinus8, .retrieve = fixed<36>,
     .requestOverhead = 512, .responseOverhead = 24, .dataAt = 512,
     .fields = {field<&WT::Cyl>(12, 4), field<&WT::Offset>(16, 2), field<&WT::Head>(18, 1), constant<1>(19),
                bit<&WT::XFR>(20, 7), bit<&WT::C_SD>(20, 1), bit<&WT::LBA>(20, 0)}},
    {.operation = Op::ReadTrack, .code = 0x013B, .payload = fixed<504>, .retrieve = transferLength,
     .requestOverhead = 512, .responseOverhead = 512, .dataAt = 512,
     .fields = {field<&RT::Cyl>(12, 4), field<&RT::Offset>(16, 2), field<&RT::Head>(18, 1), constant<1>(19),
                bit<&RT::XFR>(20, 7), bit<&RT::RDGT>(20, 6), bit<&RT::C_SD>(20, 1), bit<&RT::LBA>(20, 0)}},
    {.operation = Op::EraseTrack, .code = 0x013F, .payload = fixed<12>, .retrieve = fixed<28>,
     .requestOverhead = 20, .responseOverhead = 24,
     .fields = {field<&ET::Cyl>(12, 4), field<&ET::Head>(16, 1), bit<&ET::Seek>(17, 1), bit<&ET::AC_DC>(17, 0)}},
    {.operation = Op::TranslatePCHSToLBA, .code = 0x0130, .payload = fixed<12>, .retrieve = fixed<32>,
     .requestOverhead = 20, .responseOverhead = 24,
     .fields = {field<&TP::Cylinder>(12, 4), field<&TP::Sector>(16, 2), field<&TP::Head>(18, 1)}},
    {.operation = Op::TranslateUserLBAToPCHS, .code = 0x0131, .payload = fixed<12>, .retrieve = fixed<32>,
     .requestOverhead = 20, .responseOverhead = 24, .fields = {field<&TranslateLBAArgs::LBA>(12, 8)}},
    {.operation = Op::TranslateSystemLBAToPCHS, .code = 0x0132, .payload = fixed<12>, .retrieve = fixed<32>,
     .requestOverhead = 20, .responseOverhead = 24, .fields = {field<&TranslateLBAArgs::LBA>(12, 8)}},
    {.operation = Op::ReadPhysicalSector, .code = 0x0135, .payload = fixed<504>,
     .retrieve = blocksPlus<&RP::Sectors, 512>, .requestOverhead = 512, .responseOverhead = 512, .dataAt = 512,
     .fields = {field<&RP::Cylinder>(12, 4), field<&RP::Sectors>(16, 4), field<&RP::Sector>(20, 2),
                field<&RP::Head>(22, 1), bit<&RP::NS>(23, 7), bit<&RP::RAW>(23, 6), bit<&RP::RDGT>(23, 5),
                bit<&RP::UCOR>(23, 4), bit<&RP::PBA>(23, 3)}},
    {.operation = Op::WritePhysicalSector, .code = 0x0136, .payload = blocksPlus<&WP::Sectors, 504>,
     .retrieve = fixed<512>, .requestOverhead = 512, .responseOverhead = 24, .dataAt = 512,
     .fields = {field<&WP::Cylinder>(12, 4), field<&WP::Sectors>(16, 4), field<&WP::Sector>(20, 2),
                field<&WP::Head>(22, 1), bit<&WP::NS>(23, 7), bit<&WP::RAW>(23, 6), bit<&WP::PBA>(23, 3)}},
    {.operation = Op::ReadWedgeSuperSector, .code = 0x0142, .payload = fixed<28>, .retrieve = transferLength,
     .requestOverhead = 36, .responseOverhead = 24,
     .fields = {field<&RW::Cylinder>(12, 4), field<&RW::Head>(16, 1), field<&RW::Options>(17, 1),
                field<&RW::ServoWedge>(18, 2), field<&RW::WedgeTransferSize>(20, 4),
                field<&RW::NumberOfWedgesToTransfer>(24, 2), field<&RW::TransferWedgeType>(26, 1),
                field<&RW::WedgesToSkip>(27, 1), field<&RW::ReadChannelAddress>(28, 1),
                field<&RW::ReadChannelBank>(29, 1), field<&RW::FaultMask>(30, 2),
                field<&RW::NumberOfChannelRegisters>(32, 1)}},
    // The pattern follows the fixed part, padded with zeros to a multiple of 4.
    {.operation = Op::WriteWedgeSuperSector, .code = 0x0143,
     .payload = [](const Ctx& c) -> std::uint64_t { return 28 + (std::uint64_t{c.as<WW>().WritePatternSize} + 3) / 4 * 4; },
     .retrieve = fixed<28>, .requestOverhead = 36, .responseOverhead = 24, .dataAt = 36,
     .fields = {field<&WW::Cylinder>(12, 4), field<&WW::Head>(16, 1), field<&WW::Options>(17, 1),
                field<&WW::ServoWedge>(18, 2), field<&WW::WedgeTransferSize>(20, 4),
                field<&WW::NumberOfWedgesToTransfer>(24, 2), field<&WW::TransferWedgeType>(26, 1),
                field<&WW::WedgesToSkip>(27, 1), field<&WW::FaultMask>(30, 2), field<&WW::WritePatternSize>(32, 4)},
     .before = patternHeld, .copy = copyPattern},
    {.operation = Op::ReadLBA, .code = 0x0137, .payload = fixed<504>, .retrieve = blocksPlus<&RL::Sectors, 512>,
     .requestOverhead = 512, .responseOverhead = 512, .dataAt = 512,
     .fields = {field<&RL::LBA>(12, 8), field<&RL::Sectors>(20, 4), bit<&RL::NS>(24, 7), bit<&RL::RAW>(24, 6),
                bit<&RL::RDGT>(24, 0)}},
    {.operation = Op::WriteLBA, .code = 0x0138, .payload = blocksPlus<&WL::Sectors, 504>, .retrieve = fixed<512>,
     .requestOverhead = 512, .responseOverhead = 512, .dataAt = 512,
     .fields = {field<&WL::LBA>(12, 8), field<&WL::Sectors>(20, 4), bit<&WL::NS>(24, 7), bit<&WL::RAW>(24, 6)}},
    {.operation = Op::ReadLongLBA, .code = 0x0139, .payload = fixed<24>, .retrieve = transferLength,
     .requestOverhead = 32, .responseOverhead = 32,
     .fields = {field<&LL::LBA>(12, 8), field<&LL::TransferLen>(20, 4), bit<&LL::CORR>(24, 1)}},
    {.operation = Op::WriteLongLBA, .code = 0x013A, .payload = bytesPlus<&LL::TransferLen, 24>,
     .retrieve = blockPlus<8>, .requestOverhead = 32, .responseOverhead = 512, .dataAt = 32,
     .fields = {field<&LL::LBA>(12, 8), field<&LL::TransferLen>(20, 4)}},
    {.operation = Op::ReadDriveTables, .code = 0x014B, .payload = fixed<16>,
     .retrieve = [](const Ctx& c) -> std::uint64_t { return (c.as<RDT>().A & 1) != 0 ? 32 : c.transferLength; },
     .requestOverhead = 24, .responseOverhead = 24,
     .fields = {bit<&RDT::A>(12, 1), bit<&RDT::F>(12, 0), field<&RDT::Table>(13, 1),
                field<&RDT::MemoryOffset>(16, 4), field<&RDT::TransferLen>(22, 2)}},
    {.operation = Op::ReadDriveTables, .families = kTesk3, .form = 2, .code = 0x014B, .revision = 2,
     .payload = fixed<16>,
     .retrieve = [](const Ctx& c) -> std::uint64_t { return (c.as<RDT>().A & 1) != 0 ? 32 : c.transferLength; },
     .requestOverhead = 24, .responseOverhead = 24,
     .fields = {bit<&RDT::S>(12, 2), bit<&RDT::A>(12, 1), bit<&RDT::F>(12, 0), field<&RDT::Table>(13, 1),
                field<&RDT::MemoryOffset>(16, 4), field<&RDT::TransferLen>(20, 4)}},
    {.operation = Op::WriteDriveTables, .code = 0x014C, .payload = bytesPlus<&WDT::TransferLen, 16>,
     .retrieve = fixed<24>, .requestOverhead = 24, .responseOverhead = 24, .dataAt = 24,
     .fields = {bit<&WDT::F>(12, 0), field<&WDT::Table>(13, 1), field<&WDT::MemoryOffset>(16, 4),
                field<&WDT::TransferLen>(22, 2)}},
    {.operation = Op::WriteDriveTables, .families = kTesk3, .form = 2, .code = 0x014C, .revision = 2,
     .payload = bytesPlus<&WDT::TransferLen, 16>, .retrieve = fixed<24>, .requestOverhead = 24,
     .responseOverhead = 24, .dataAt = 24,
     .fields = {bit<&WDT::S>(12, 3), field<&WDT::F>(12, 1, 0x03), field<&WDT::Table>(13, 1),
                field<&WDT::MemoryOffset>(16, 4), field<&WDT::TransferLen>(20, 4)}},
    {.operation = Op::ReadDriveMemory, .code = 0x0149, .payload = fixed<16>, .retrieve = transferLength,
     .requestOverhead = 24, .responseOverhead = 24,
     .fields = {field<&DM::MemoryOffset>(12, 4), field<&DM::TransferLen>(18, 2), field<&DM::MemoryArea>(20, 1),
                field<&DM::RegisterSize>(21, 1)},
     .before = registerSize},
    {.operation = Op::WriteDriveMemory, .code = 0x014A,
     .payload = [](const Ctx& c) -> std::uint64_t { return memoryUnit(c.as<DM>()) * c.as<DM>().TransferLen + 16; },
     .retrieve = fixed<24>, .requestOverhead = 24, .responseOverhead = 24, .dataAt = 24,
     .fields = {field<&DM::MemoryOffset>(12, 4), field<&DM::TransferLen>(18, 2), field<&DM::MemoryArea>(20, 1),
                field<&DM::RegisterSize>(21, 1)},
     .before = registerSize},
    {.operation = Op::ReadSystemFile, .code = 0x0144, .payload = fixed<16>,
     .retrieve =
         [](const Ctx& c) -> std::uint64_t {
           const auto& a = c.as<RSF>();
           if ((a.C & 1) != 0) return 28;
           return a.TransferLen != 0 ? std::uint64_t{a.TransferLen} * c.blockSize + 24 : c.transferLength;
         },
     .requestOverhead = 24, .responseOverhead = 24,
     .fields = {field<&RSF::File>(12, 2), field<&RSF::TransferLen>(14, 2), field<&RSF::StartingBlock>(16, 4),
                field<&RSF::SC>(20, 1, 0, 4), bit<&RSF::C>(20, 0)}},
    {.operation = Op::WriteSystemFile, .code = 0x0145,
     .payload =
         [](const Ctx& c) -> std::uint64_t {
           const auto& a = c.as<WSF>();
           if ((a.F & 1) != 0) return 16;
           return a.TransferLen != 0 ? std::uint64_t{a.TransferLen} * c.blockSize + 16 : transferMinus8(c);
         },
     .retrieve = fixed<24>, .requestOverhead = 24, .responseOverhead = 24, .dataAt = 24,
     .fields = {field<&WSF::File>(12, 2), field<&WSF::TransferLen>(14, 2), field<&WSF::StartingBlock>(16, 4),
                field<&WSF::SC>(20, 1, 0, 4), bit<&WSF::F>(20, 0)}},
    {.operation = Op::FormatSectorGoodBad, .code = 0x0146, .payload = fixed<16>, .retrieve = fixed<24>,
     .requestOverhead = 24, .responseOverhead = 24,
     .fields = {field<&FormatSectorGoodBadArgs::LBA>(12, 8), bit<&FormatSectorGoodBadArgs::G_B>(20, 0)}},
    {.operation = Op::FormatTrack, .code = 0x0147, .payload = fixed<12>, .retrieve = fixed<24>,
     .requestOverhead = 20, .responseOverhead = 24,
     .fields = {field<&FT::Cyl>(12, 4), field<&FT::Head>(16, 1), bit<&FT::Lba>(17, 3), bit<&FT::Sav>(17, 0),
                field<&FT::DataPattern>(18, 1)}},
    {.operation = Op::ProcessPList, .code = 0x0148, .payload = fixed<8>, .retrieve = fixed<24>,
     .requestOverhead = 16, .responseOverhead = 24, .fields = {bit<&ProcessPListArgs::G>(12, 0)}},
    {.operation = Op::HeadSpikeScreen, .code = 0x0140, .payload = fixed<12>, .retrieve = fixed<24>,
     .requestOverhead = 20, .responseOverhead = 24,
     .fields = {field<&HS::Cylinder>(12, 4), field<&HS::Head>(16, 1), field<&HS::Duration>(17, 1)}},
    {.operation = Op::COEReadTrack, .code = 0x0141, .payload = fixed<16>, .retrieve = transferLength,
     .requestOverhead = 24, .responseOverhead = kBlockOverhead,
     .fields = {field<&COE::Cylinder>(12, 4), field<&COE::Head>(16, 1), field<&COE::RepeatCount>(17, 1),
                bit<&COE::COE>(18, 7), bit<&COE::C_SD>(18, 1), field<&COE::TLevel>(19, 1, 0x1F),
                field<&COE::TLevelDDRS>(20, 1, 0x1F), field<&COE::EDACCounter0Config>(21, 1, 0x1F),
                field<&COE::EDACCounter1Config>(22, 1, 0x1F)}},
    {.operation = Op::ReadReadChannel, .families = kTesk2, .code = 0x014D, .payload = fixed<8>,
     .retrieve = bytesPlus<&RRC::ByteCount, 24>, .requestOverhead = 16, .responseOverhead = 24,
     .fields = {field<&RRC::RegisterAddress>(12, 1), field<&RRC::BankNumber>(13, 1), field<&RRC::ByteCount>(14, 1)},
     .before = revisionOne<RRC>},
    {.operation = Op::ReadReadChannel, .families = kTesk3, .code = 0x014D, .payload = fixed<8>,
     .retrieve = bytesPlus<&RRC::ByteCount, 24>, .requestOverhead = 16, .responseOverhead = 24,
     .fields = {field<&RRC::RegisterAddress>(12, 1), field<&RRC::BankNumber>(13, 1), field<&RRC::ByteCount>(14, 1)},
     .afterCode = channelBytes},
    // Revision 2: 16-bit register addresses, two bytes per register, no bank.
    {.operation = Op::ReadReadChannel, .families = kTesk3, .form = 2, .code = 0x014D, .revision = 2,
     .payload = fixed<12>, .retrieve = bytesPlus<&RRC::ByteCount, 24, 2>, .requestOverhead = 20,
     .responseOverhead = 24, .fields = {field<&RRC::RegisterAddress>(12, 2), field<&RRC::ByteCount>(16, 2)}},
    {.operation = Op::WriteReadChannel, .families = kTesk2, .code = 0x014E, .payload = fixed<8>,
     .retrieve = fixed<24>, .requestOverhead = 16, .responseOverhead = 24,
     .fields = {field<&WRC::RegisterAddress>(12, 1), field<&WRC::BankNumber>(13, 1), field<&WRC::RegisterValue>(14, 1),
                field<&WRC::MaskByte>(15, 1)},
     .before = revisionOne<WRC>},
    {.operation = Op::WriteReadChannel, .families = kTesk3, .code = 0x014E, .payload = fixed<8>,
     .retrieve = fixed<24>, .requestOverhead = 16, .responseOverhead = 24,
     .fields = {field<&WRC::RegisterAddress>(12, 1), field<&WRC::BankNumber>(13, 1), field<&WRC::RegisterValue>(14, 1),
                field<&WRC::MaskByte>(15, 1)}},
    {.operation = Op::WriteReadChannel, .families = kTesk3, .form = 2, .code = 0x014E, .revision = 2,
     .payload = fixed<12>, .retrieve = fixed<24>, .requestOverhead = 20, .responseOverhead = 24,
     .fields = {field<&WRC::RegisterAddress>(12, 2), field<&WRC::RegisterValue>(16, 2)}},
    {.operation = Op::SendServoCommand, .code = 0x014F, .payload = fixed<24>, .retrieve = fixed<78>,
     .requestOverhead = 32, .responseOverhead = 24,
     .fields = {bit<&SS::D>(12, 4), bit<&SS::T>(12, 3), bit<&SS::F>(12, 2), bit<&SS::O>(12, 1), bit<&SS::CO>(12, 0),
                field<&SS::ServoCommand>(14, 2), field<&SS::Parm1>(16, 2), field<&SS::Parm2>(18, 2),
                field<&SS::Parm3>(20, 2), field<&SS::Parm4>(22, 2), field<&SS::Parm5>(24, 2),
                field<&SS::Parm6>(26, 2), field<&SS::Parm7>(28, 2)}},
    {.operation = Op::GetDriveLimits, .code = 0x0155, .payload = fixed<8>, .retrieve = fixed<100>,
     .requestOverhead = 16, .responseOverhead = 24, .fields = {bit<&GetDriveLimitsArgs::H>(12, 0)}},
    {.operation = Op::GetDriveInfo, .code = 0x0156, .payload = fixed<8>,
     .retrieve = bytesPlus<&GetDriveInfoArgs::RequestedLen, 24>, .requestOverhead = 16, .responseOverhead = 24,
     .fields = {field<&GetDriveInfoArgs::InfoSpecifier>(12, 1), field<&GetDriveInfoArgs::RequestedLen>(14, 2)}},
    {.operation = Op::SpinUpDown, .code = 0x0157, .payload = fixed<8>, .retrieve = fixed<24>,
     .requestOverhead = 16, .responseOverhead = 24, .fields = {bit<&SpinUpDownArgs::S>(12, 0)}},
    {.operation = Op::FormatSystemArea, .code = 0x0159, .payload = fixed<8>, .retrieve = fixed<24>,
     .requestOverhead = 16, .responseOverhead = 24, .fields = {field<&FormatSystemAreaArgs::Pattern>(12, 2)}},
    {.operation = Op::SMARTCommands, .code = 0x0152, .payload = fixed<16>,
     .retrieve = bytesPlus<&SMARTCommandsArgs::AllocationLen, 24>, .requestOverhead = 24, .responseOverhead = 24,
     .fields = {field<&SMARTCommandsArgs::Command>(12, 1), field<&SMARTCommandsArgs::Arg1>(13, 1),
                field<&SMARTCommandsArgs::Arg2>(14, 2), field<&SMARTCommandsArgs::MemoryOffset>(16, 4),
                field<&SMARTCommandsArgs::AllocationLen>(20, 4)}},
    {.operation = Op::GetTemperature, .code = 0x0150, .payload = fixed<8>, .retrieve = fixed<28>,
     .requestOverhead = 16, .responseOverhead = 24, .fields = {field<&GetTemperatureArgs::Type>(12, 1)}},
    {.operation = Op::FastIODataCollection, .code = 0x015C, .payload = bytesPlus<&FIO::WriteDataRepeatLength, 56>,
     .retrieve = transferLength, .requestOverhead = 64, .responseOverhead = 36, .dataAt = 64,
     .fields = {field<&FIO::Cyl>(12, 4), field<&FIO::Head>(16, 1), bit<&FIO::Random>(17, 4),
                bit<&FIO::Unformatted>(17, 3), bit<&FIO::DisableSeek>(17, 2), bit<&FIO::LimitWedgeTransferSize>(17, 1),
                bit<&FIO::LimitNumberOfTransferWedges>(17, 0), field<&FIO::WriteStartingWedgeIndex>(18, 2),
                field<&FIO::WedgeTransferSize>(20, 4), field<&FIO::NumberOfWedgesToTransferOnWrite>(24, 2),
                field<&FIO::NumberOfRevolutionsToTakeData>(26, 2), field<&FIO::WriteDataRepeatLength>(28, 4),
                field<&FIO::ReadStartingWedgeIndex>(32, 2), field<&FIO::NumberOfWedgesToTransferOnRead>(34, 2),
                field<&FIO::FaultMask>(36, 2), bit<&FIO::ReturnReadChanneldata>(38, 3),
                bit<&FIO::ReturnServodata>(38, 2), bit<&FIO::RetrieveDataWhileWriting>(38, 1),
                bit<&FIO::RetrieveDataWhileReading>(38, 0), field<&FIO::ServoIndexsParm1>(40, 4),
                field<&FIO::ServoIndexsParm2>(44, 4), field<&FIO::ServoIndexsParm3>(48, 4),
                field<&FIO::ReadChannelRegisterAdd1>(52, 2), field<&FIO::ReadChannelRegisterBank1>(54, 2),
                field<&FIO::ReadChannelRegisterAdd2>(56, 2), field<&FIO::ReadChannelRegisterBank2>(58, 2),
                field<&FIO::ReadChannelRegisterAdd3>(60, 2), field<&FIO::ReadChannelRegisterBank3>(62, 2)},
     .before = repeatHeld, .copy = copyRepeat},
    {.operation = Op::ReportTrackAttributes, .code = 0x015F, .payload = fixed<10>, .retrieve = fixed<32>,
     .requestOverhead = 18, .responseOverhead = 24,
     .fields = {field<&ReportTrackAttributesArgs::Cyl>(12, 4), field<&ReportTrackAttributesArgs::Head>(16, 1)}},
    {.operation = Op::ReadDravol, .code = 0x0160, .payload = fixed<16>, .retrieve = transferLength,
     .requestOverhead = 24, .responseOverhead = 24,
     .fields = {field<&ReadDravolArgs::Flags>(12, 2), field<&ReadDravolArgs::FileType>(14, 2)}},
    {.operation = Op::WriteDravol, .code = 0x0161, .payload = transferMinus8, .retrieve = fixed<24>,
     .requestOverhead = 24, .responseOverhead = 24, .dataAt = 24,
     .fields = {field<&WriteDravolArgs::Flags>(12, 2), field<&WriteDravolArgs::FileType>(14, 2)}},
    // BIPS: the Tesk3 family only.
    {.operation = Op::BIPSControl, .families = kTesk3, .code = 0x0167, .payload = fixed<8>, .retrieve = fixed<32>,
     .requestOverhead = 16, .responseOverhead = 24,
     .fields = {bit<&BIPSControlArgs::ET>(12, 1), bit<&BIPSControlArgs::DR>(12, 0)}},
    {.operation = Op::ReadBIPSLBA, .families = kTesk3, .code = 0x0168, .payload = fixed<504>,
     .retrieve = blockPlus<512>, .requestOverhead = 512, .responseOverhead = 512, .dataAt = 512,
     .fields = {field<&ReadBIPSLBAArgs::LBA>(12, 4)}},
    {.operation = Op::WriteBIPSLBA, .families = kTesk3, .code = 0x0169, .payload = blockPlus<504>,
     .retrieve = fixed<512>, .requestOverhead = 512, .responseOverhead = 512, .dataAt = 512,
     .fields = {field<&WriteBIPSLBAArgs::LBA>(12, 4), bit<&WriteBIPSLBAArgs::DNI>(20, 0)}},
};

#undef ZKV_SEEK_FIELDS

constexpr RevisionPolicy kRevisionPolicies[] = {
    {Op::PhysicalSeek, 1, Stop::BeforeBuild},
    {Op::ReadDriveTables, 2, Stop::AfterOverheads},
    {Op::WriteDriveTables, 2, Stop::AfterHeader},
    {Op::ReadReadChannel, 1, Stop::AfterCode},
    {Op::WriteReadChannel, 1, Stop::AfterCode},
};

// ---- what the tables promise -------------------------------------------------------

// The argument record of each operation.
constexpr std::uint64_t kArgumentTags[] = {
#define ZKV_TESK_ARGS_TAG(name, Args) tagOf<Args>(),
    ZKV_RW_OPERATIONS(ZKV_TESK_ARGS_TAG)
#undef ZKV_TESK_ARGS_TAG
};

consteval bool rowsAreSound(std::span<const PacketRow> rows, std::span<const PacketRow> others) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PacketRow& row = rows[i];
    if (row.families == 0) return false;
    // Every field reads the operation's own record, within the packet's first 512 bytes.
    for (const PacketField& f : row.fields) {
      if (f.owner != 0 && f.owner != kArgumentTags[static_cast<std::size_t>(row.operation)]) return false;
      if (f.at < 12 || f.width == 0 || f.width > 8 || f.at + f.width > 512) return false;
      if (row.dataAt != 0 && f.at + f.width > row.dataAt) return false;
    }
    // One row per operation, form and family.
    auto clash = [&](const PacketRow& other) {
      return &other != &row && other.operation == row.operation && other.form == row.form &&
             (other.families & row.families) != 0;
    };
    for (const PacketRow& other : rows)
      if (clash(other)) return false;
    for (const PacketRow& other : others)
      if (clash(other)) return false;
  }
  return true;
}
static_assert(rowsAreSound(kSwitchRows, kOperationRows));
static_assert(rowsAreSound(kOperationRows, kSwitchRows));
static_assert(std::size(kSwitchRows) == 37, "33 switches with script commands and four without");

}  // namespace

std::uint64_t argumentTag(RwOperation operation) { return kArgumentTags[static_cast<std::size_t>(operation)]; }

std::span<const PacketRow> switchRows() { return kSwitchRows; }
std::span<const PacketRow> operationRows() { return kOperationRows; }

const PacketRow* findRow(RwOperation operation, std::uint16_t form, std::uint8_t family) {
  for (std::span<const PacketRow> rows : {switchRows(), operationRows()})
    for (const PacketRow& row : rows)
      if (row.operation == operation && row.form == form && (row.families & family) != 0) return &row;
  return nullptr;
}

const RevisionPolicy* revisionPolicy(RwOperation operation) {
  for (const RevisionPolicy& policy : kRevisionPolicies)
    if (policy.operation == operation) return &policy;
  return nullptr;
}

}  // namespace tesk
