// The SCSI carrier: RWInt commands to a drive behind a QyrDIF SCSI target. It runs
// the caller-built CDBs, the nineteen standard commands, the two single packet
// transfers and firmware download; every ATA operation answers
// RW_STATUS_COMMAND_NOT_SUPPORTED. The firmware-family encoders derive from it and
// build their packet exchange on its request steps (prepare, execute, complete).
//
// Each command builds one ScsiRequest: the command's data and status buffers as
// views of their real size, the command's cdb as the CDB copy-out, and the CDB,
// direction and transfer length of the operation's row. The target's own checks
// refuse a transfer beyond a buffer and a data phase without one, unsent. Native
// results reach the caller through the status table's SCSI rows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "QyrDIF/CScsi.h"
#include "RWInt/CRwDevice.h"

// How an operation's transfer length follows from its arguments.
enum class RwScsiTransfer : std::uint8_t {
  None,     // 0, no data buffer
  Command,  // the command's transfer length, unchanged
  Length,   // the allocation or parameter list length of the arguments
  Blocks,   // blocks x block size when that is below the buffer size, else the command's
  Fixed,    // the row's own byte count
};

struct RwScsiRow {
  RwOperation operation;
  std::uint8_t opcode;
  std::uint8_t cdbLength;
  std::uint32_t direction;  // QyrDIF::SCSI_DIRECTION_*
  RwScsiTransfer transfer;
  std::uint32_t fixedBytes = 0;
};

class CRwScsi : public virtual CRwDevice {
 public:
  explicit CRwScsi(const QyrDIF::TargetRef& target);

  // The carrier's own interface.
  // The packet header for a payload at the start of the data buffer; null when the
  // packet does not fit the transfer length (the command then answers
  // RW_STATUS_VORM_SEND_INIT_ERROR unsent).
  virtual std::uint8_t* buildPacketHeader(RwCommand& command, std::uint32_t payloadLength) = 0;
  // 0: the response header is good.
  virtual std::uint32_t checkResponseHeader(std::span<const std::uint8_t> buffer);
  virtual std::uint8_t executeTaskFile(RwCommand& command, const AtaLbaArgs& args);

  std::uint8_t ExecuteCdb6(RwCommand& command, const ExecuteCdbArgs& args) override;
  std::uint8_t ExecuteCdb10(RwCommand& command, const ExecuteCdbArgs& args) override;
  std::uint8_t ExecuteCdb12(RwCommand& command, const ExecuteCdbArgs& args) override;
  std::uint8_t ExecuteCdb16(RwCommand& command, const ExecuteCdbArgs& args) override;
  std::uint8_t TestUnitReady(RwCommand& command, const NoArgs& args) override;
  std::uint8_t RequestSense(RwCommand& command, const RequestSenseArgs& args) override;
  std::uint8_t Inquiry(RwCommand& command, const InquiryArgs& args) override;
  std::uint8_t Read6(RwCommand& command, const Read6Args& args) override;
  std::uint8_t Read10(RwCommand& command, const Read10Args& args) override;
  std::uint8_t ReadLong10(RwCommand& command, const Long10Args& args) override;
  std::uint8_t ReadBufferCmd(RwCommand& command, const BufferArgs& args) override;
  std::uint8_t Write6(RwCommand& command, const Write6Args& args) override;
  std::uint8_t Write10(RwCommand& command, const Write10Args& args) override;
  std::uint8_t WriteLong10(RwCommand& command, const Long10Args& args) override;
  std::uint8_t WriteBufferCmd(RwCommand& command, const BufferArgs& args) override;
  std::uint8_t StartStopUnit(RwCommand& command, const StartStopUnitArgs& args) override;
  std::uint8_t ReadCapacity10(RwCommand& command, const ReadCapacity10Args& args) override;
  std::uint8_t ModeSense6(RwCommand& command, const ModeSenseArgs& args) override;
  std::uint8_t ModeSense10(RwCommand& command, const ModeSenseArgs& args) override;
  std::uint8_t ModeSelect6(RwCommand& command, const ModeSelectArgs& args) override;
  std::uint8_t ModeSelect10(RwCommand& command, const ModeSelectArgs& args) override;
  std::uint8_t SendDiagnostic(RwCommand& command, const SendDiagnosticArgs& args) override;
  std::uint8_t ReceiveDiagnostic(RwCommand& command, const ReceiveDiagnosticArgs& args) override;
  // One diagnostic packet out (E0h) or one response in (E1h), without the command
  // mutex and without completing the request: the packet exchange of an encoder
  // serialises its two transfers itself. Bytes 6-7 are the vendor setting
  // vtrp_signature; without it both answer RW_STATUS_INVALID_PARAMETER unsent.
  std::uint8_t SendPacket(RwCommand& command, const PacketTransferArgs& args) override;
  std::uint8_t RetrievePacket(RwCommand& command, const PacketTransferArgs& args) override;
  // Runs the device's own WriteBufferCmd, so an encoder's override applies.
  std::uint8_t DownloadFirmware(RwCommand& command, const BufferArgs& args) override;

  // The standard operations' rows, in slot order.
  static const std::array<RwScsiRow, 19>& standardRows();
  // The data direction of a caller-built CDB, by its opcode.
  static std::uint32_t directionOfOpcode(std::uint8_t opcode);

 protected:
  // The target for one command; null (and the status to answer) when it is gone
  // or not a SCSI target.
  std::shared_ptr<QyrDIF::CScsi> scsiTarget(std::uint8_t& status) const;
  // Preparing a request from the command: the packet-send bookkeeping when the CDB
  // already holds E0h, the trace's protocol, the status buffer cleared, the
  // command's buffers, lengths and time-out. Fill the CDB afterwards.
  void prepareRequest(RwCommand& command, QyrDIF::ScsiRequest& request) const;
  // Completing an executed request: the retrieve bookkeeping and its correction for
  // E1h, the CDB traced and copied, the bytes moved, the time. Answers the result,
  // corrected.
  std::uint32_t completeRequest(RwCommand& command, const QyrDIF::ScsiRequest& request, std::uint32_t result) const;
  // Executes under the command mutex, completes, answers the RW status.
  std::uint8_t runRequest(RwCommand& command, QyrDIF::CScsi& target, QyrDIF::ScsiRequest& request);

 private:
  // A standard operation: the row's opcode, direction and transfer over the CDB
  // bytes the operation filled; `value` is its length or block count.
  std::uint8_t runStandard(RwCommand& command, RwOperation operation, std::array<std::uint8_t, 16> cdb,
                           std::uint32_t value);
  std::uint8_t executeCdb(RwCommand& command, const ExecuteCdbArgs& args, std::uint8_t cdbLength);
  std::uint8_t packetTransfer(RwCommand& command, const PacketTransferArgs& args, bool send);

  // The device's target as the SCSI target it was built for (empty when it was not
  // one, or already gone).
  const std::weak_ptr<QyrDIF::CScsi> scsi_;
  const bool otherKind_;
};
