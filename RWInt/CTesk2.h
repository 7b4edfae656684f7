// The Tesk2 family over SCSI: every diagnostic operation is one packet exchange,
// a request sent with the vendor CDB E0h and its response retrieved with E1h, under
// the device's command mutex from before the send until the retrieve has run. The
// standard SCSI operations are the SCSI carrier's; the ATA operations and the
// diagnostic operations the family lacks (those without a packet row) answer
// RW_STATUS_COMMAND_NOT_SUPPORTED.
//
// The packets come from the tables of TeskPackets.h through one encoder: the
// argument checks of the row, the header (buildPacketHeader), the overheads, the
// request code and revision, the parameters, then the exchange. Nothing is sent
// when the packet, the bytes its fields reach or the retrieve do not fit the
// command's transfer length and buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "RWInt/CRwScsi.h"
#include "RWInt/TeskPackets.h"

class CTesk2 : public CRwScsi {
 public:
  explicit CTesk2(const QyrDIF::TargetRef& target) : CTesk2(target, tesk::kTesk2) {}

  std::uint8_t IsScsiDevice() const override { return 1; }

  // The transport interface (CRwScsi's three, then five more).
  // Stores the packet option value in the command's packetFlags and writes the
  // header 01 00 01 00 + payload length at the start of the data buffer; null
  // (nothing written) when the packet is longer than the transfer length or the
  // buffer, or there is no buffer.
  std::uint8_t* buildPacketHeader(RwCommand& command, std::uint32_t payloadLength) override;
  // 0 good; 1 bad port, 3 length below 16, 2 neither 'r' nor 's', 4 error flag set.
  std::uint32_t checkResponseHeader(std::span<const std::uint8_t> buffer) override;
  // Sends sendLength bytes of the data buffer and retrieves retrieveLength into it.
  virtual std::uint8_t exchangePacket(RwCommand& command, std::uint32_t sendLength, std::uint32_t retrieveLength);
  // The packet option value from the flags: bit 1 the first, bit 0 the second.
  virtual std::uint8_t updatePacketFlags();
  virtual std::uint8_t setPacketFlags(std::uint8_t first, std::uint8_t second);
  virtual std::uint8_t spareTransport1(RwCommand& command);
  virtual std::uint8_t spareTransport2(RwCommand& command);

#define ZKV_TESK2_DECLARE(name, Args) std::uint8_t name(RwCommand& command, const Args& args) override;
  ZKV_RW_DIAGNOSTIC_OPERATIONS(ZKV_TESK2_DECLARE)
#undef ZKV_TESK2_DECLARE


 protected:
  CTesk2(const QyrDIF::TargetRef& target, std::uint8_t family);

  // The form `form` of an operation as this family sends it; no row:
  // RW_STATUS_COMMAND_NOT_SUPPORTED. `stop` ends the encoding early with
  // RW_STATUS_VORM_REVISION_NOT_SUPPORTED (a revision the operation lacks).
  template <class Args>
  std::uint8_t encode(RwCommand& command, RwOperation operation, const Args& args, std::uint16_t form = 1,
                      tesk::Stop stop = tesk::Stop::None) {
    const tesk::PacketRow* row = tesk::findRow(operation, form, family_);
    if (row == nullptr) return RW_STATUS_COMMAND_NOT_SUPPORTED;
    return encodeRow(command, *row, tesk::EncodeContext{&args, tesk::tagOf<Args>(), command.transferLength, blockSize()},
                     stop);
  }
  // An operation with revisions: its form for `rev`, or its revision policy.
  template <class Args>
  std::uint8_t encodeRevision(RwCommand& command, RwOperation operation, const Args& args, std::uint16_t rev) {
    if (tesk::findRow(operation, rev, family_) != nullptr) return encode(command, operation, args, rev);
    const tesk::RevisionPolicy* policy = tesk::revisionPolicy(operation);
    if (policy == nullptr) return RW_STATUS_VORM_REVISION_NOT_SUPPORTED;
    return encode(command, operation, args, policy->fallback, policy->stop);
  }

  // The bytes a packet may use: the claimed buffer size within the real one.
  static std::uint64_t capacity(const RwCommand& command);

 private:
  std::uint8_t encodeRow(RwCommand& command, const tesk::PacketRow& row, const tesk::EncodeContext& context,
                         tesk::Stop stop);

  const std::uint8_t family_;
  // Sessions share the device: the flags may change while another one exchanges.
  std::atomic<std::uint8_t> firstFlag_ = 0, secondFlag_ = 0;
  std::atomic<std::uint8_t> packetOption_ = 0;
};
