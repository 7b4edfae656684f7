// The command encoder of the Yub2 firmware family, over the SCSI carrier. Its
// diagnostic commands are vendor CDBs of 6 or 10 bytes, one per operation, built
// by one encoder from one table (opcode, length, direction rule, field
// placement); its feature switches share one 10-byte feature-control CDB that the
// device keeps for all the sessions that share it. The standard SCSI commands and
// firmware download are the carrier's; the packet operations, everything ATA and
// the diagnostic operations the family lacks answer RW_STATUS_COMMAND_NOT_SUPPORTED
// unsent.
//
// A switch changes the kept CDB, copies it and hands it to the target under the
// command mutex, so two sessions switching at once lose neither change. The unlock
// CDB's two key bytes are the vendor setting legacy_factory_unlock (unset: the
// unlock answers RW_STATUS_INVALID_PARAMETER unsent); they are marked secret in
// the request, so the trace, the command's cdb and the command history show 00.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "RWInt/CRwScsi.h"

// Up to twelve operation values (the parameters of the operation's row, in the
// row's order) go into a CDB as fields.
using Yub2Values = std::array<std::uint32_t, 12>;

// How one field takes its value.
enum class Yub2Place : std::uint8_t {
  Unused,     // ends a row's fields
  Bits,       // value bits [from, from + width) at CDB bits [bit, bit + width) of `byte`
  BigEndian,  // value >> from in `width` bytes from `byte`, most significant first
  LowFirst,   // value >> from in `width` bytes from `byte`, least significant first
  Constant,   // the byte `from` ORed into `byte`
};

struct Yub2Field {
  Yub2Place place = Yub2Place::Unused;
  std::uint8_t value = 0;  // the operation value's index
  std::uint8_t byte = 0;
  std::uint8_t bit = 0;
  std::uint8_t width = 0;
  std::uint8_t from = 0;
  // Placed only when the value at `whenValue` equals `whenEquals` (whenValue 0xFF: always).
  std::uint8_t whenValue = 0xFF;
  std::uint32_t whenEquals = 0;
};

// The data direction of a row.
enum class Yub2Direction : std::uint8_t {
  None,            // no data buffer, a transfer length of 0
  In,
  Out,
  OutWhenSet,      // data out when the value at `directionValue` is 1, else data in
  InWhenData,      // data in with a non-zero transfer length, else no data
};

struct Yub2Row {
  RwOperation operation;
  std::uint8_t opcode;
  std::uint8_t cdbLength;
  Yub2Direction direction;
  std::uint8_t directionValue;
  std::uint16_t redacted;  // CDB bytes that are secrets (bit n: byte n)
  std::array<Yub2Field, 12> fields;
};

// A one-bit feature switch: the bit it drives in the kept CDB, and its state when
// the switch's value is 1.
struct Yub2SwitchBit {
  RwOperation operation;
  std::uint8_t byte;
  std::uint8_t bit;
  bool setWhenEnabled;
};

class CYub2 : public CRwScsi {
 public:
  static constexpr std::uint8_t kFeatureControl = 0xF2;
  using FeatureCdb = std::array<std::uint8_t, 10>;

  explicit CYub2(const QyrDIF::TargetRef& target);

  std::uint8_t IsScsiDevice() const override { return 1; }

  // The own interface: this family has no packets and no task files.
  std::uint8_t* buildPacketHeader(RwCommand& command, std::uint32_t payloadLength) override;
  std::uint32_t checkResponseHeader(std::span<const std::uint8_t> buffer) override;
  std::uint8_t executeTaskFile(RwCommand& command, const AtaLbaArgs& args) override;
  virtual std::uint8_t reservedOperation1(RwCommand& command);
  virtual std::uint8_t reservedOperation2(RwCommand& command);

  // The diagnostic commands: one CDB each.
  std::uint8_t UnlockUnit(RwCommand& command, const UnlockUnitArgs& args) override;
  std::uint8_t PhysicalSeek(RwCommand& command, const PhysicalSeekArgs& args) override;
  std::uint8_t WriteTrack(RwCommand& command, const WriteTrackArgs& args) override;
  std::uint8_t ReadTrack(RwCommand& command, const ReadTrackArgs& args) override;
  std::uint8_t ReadPhysicalSector(RwCommand& command, const ReadPhysicalSectorArgs& args) override;
  std::uint8_t WritePhysicalSector(RwCommand& command, const WritePhysicalSectorArgs& args) override;
  std::uint8_t RamPointers(RwCommand& command, const RamPointersArgs& args) override;
  std::uint8_t RWControllerAddrSpc8Bit(RwCommand& command, const RWControllerAddrSpc8BitArgs& args) override;
  std::uint8_t RWControllerAddrSpc16Bit(RwCommand& command, const RWControllerAddrSpc16BitArgs& args) override;
  std::uint8_t ReadETF(RwCommand& command, const ReadETFArgs& args) override;
  std::uint8_t WriteETF(RwCommand& command, const WriteETFArgs& args) override;
  std::uint8_t COEReadTrack(RwCommand& command, const COEReadTrackArgs& args) override;
  std::uint8_t ManufacturingTestMode(RwCommand& command, const ManufacturingTestModeArgs& args) override;
  std::uint8_t ReadReadChannel(RwCommand& command, const ReadReadChannelArgs& args) override;
  std::uint8_t WriteReadChannel(RwCommand& command, const WriteReadChannelArgs& args) override;
  std::uint8_t SendServoCommand(RwCommand& command, const SendServoCommandArgs& args) override;
  std::uint8_t DumpSMARTPages(RwCommand& command, const DumpSMARTPagesArgs& args) override;
  std::uint8_t SMARTCommands(RwCommand& command, const SMARTCommandsArgs& args) override;

  // The feature switches: each changes the kept CDB and sends it.
  std::uint8_t SetDataScrubbing(RwCommand& command, const SetDataScrubbingArgs& args) override;
  std::uint8_t SetEccControl(RwCommand& command, const SetEccControlArgs& args) override;
  std::uint8_t SetErrorRecoveryStep(RwCommand& command, const SetErrorRecoveryStepArgs& args) override;
  std::uint8_t SetForceNextResetCold(RwCommand& command, const SetForceNextResetColdArgs& args) override;
  std::uint8_t SetFreeRetryControl(RwCommand& command, const SetFreeRetryControlArgs& args) override;
  std::uint8_t SetHiddenRetryControl(RwCommand& command, const SetHiddenRetryControlArgs& args) override;
  std::uint8_t SetInterCommandActivity(RwCommand& command, const SetInterCommandActivityArgs& args) override;
  std::uint8_t SetPowerManagementControl(RwCommand& command, const SetPowerManagementControlArgs& args) override;
  std::uint8_t SetPowerOnSelfTest(RwCommand& command, const SetPowerOnSelfTestArgs& args) override;
  std::uint8_t SetMapReadOffsetFlawsDFF(RwCommand& command, const SetMapReadOffsetFlawsDFFArgs& args) override;
  std::uint8_t SetMapWriteOffsetFlawsDFF(RwCommand& command, const SetMapWriteOffsetFlawsDFFArgs& args) override;
  std::uint8_t SetEnableSpinup(RwCommand& command, const SetEnableSpinupArgs& args) override;
  std::uint8_t SetReportHiddenRetryControl(RwCommand& command, const SetReportHiddenRetryControlArgs& args) override;
  std::uint8_t SetSTIRControl(RwCommand& command, const SetSTIRControlArgs& args) override;
  std::uint8_t SetSystemTableRecovery(RwCommand& command, const SetSystemTableRecoveryArgs& args) override;
  std::uint8_t SetTCCControl(RwCommand& command, const SetTCCControlArgs& args) override;
  std::uint8_t SetClearFormatCorruptCondition(RwCommand& command,
                                              const SetClearFormatCorruptConditionArgs& args) override;
  std::uint8_t SetVoltageMargin(RwCommand& command, const SetVoltageMarginArgs& args) override;
  std::uint8_t SetZAPControl(RwCommand& command, const SetZAPControlArgs& args) override;
  std::uint8_t SetOneCRCPerPacket(RwCommand& command, const SetOneCRCPerPacketArgs& args) override;
  std::uint8_t SetOneSectorPerPacket(RwCommand& command, const SetOneSectorPerPacketArgs& args) override;
  std::uint8_t SetContHeatToWriter(RwCommand& command, const SetContHeatToWriterArgs& args) override;
  std::uint8_t SetMRBiasChop(RwCommand& command, const SetMRBiasChopArgs& args) override;
  std::uint8_t SetPFast(RwCommand& command, const SetPFastArgs& args) override;
  std::uint8_t SetDataECCCorrectionOTF(RwCommand& command, const SetDataECCCorrectionOTFArgs& args) override;
  std::uint8_t SetControlFlag21(RwCommand& command, const ControlFlagArgs& args) override;

  // The carrier runs packets; this family has none.
  std::uint8_t SendPacket(RwCommand& command, const PacketTransferArgs& args) override;
  std::uint8_t RetrievePacket(RwCommand& command, const PacketTransferArgs& args) override;

  // The kept feature-control CDB as it stands.
  FeatureCdb featureControlCdb();
  // The CDB rows and the one-bit switches.
  static std::span<const Yub2Row> cdbRows();
  static std::span<const Yub2SwitchBit> switchBits();
  // Whether the operation reaches the drive on this family (the others answer
  // RW_STATUS_COMMAND_NOT_SUPPORTED unsent).
  static bool supports(RwOperation operation);
  // The CDB a row builds from the operation's values.
  static std::array<std::uint8_t, 16> encode(const Yub2Row& row, const Yub2Values& values);

 private:
  // One diagnostic CDB: the row's bytes, direction and secrets, the command's data.
  std::uint8_t runCdb(RwCommand& command, RwOperation operation, const Yub2Values& values);
  // A switch: `change` alters the kept CDB, which then goes out whole, all under
  // the command mutex.
  template <class Change>
  std::uint8_t switchFeature(RwCommand& command, Change change);
  // A one-bit switch of the table, enabled for the value 1.
  std::uint8_t switchBit(RwCommand& command, RwOperation operation, std::uint32_t value);

  FeatureCdb featureControl_{kFeatureControl};  // guarded by the command mutex
};
