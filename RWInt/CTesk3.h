// The Tesk3 family: the Tesk2 diagnostic operations, the revision-2 forms of five of
// them and the three BIPS commands, over either carrier. CTesk3<CRwAta> is the
// device of every Tesk2 or Tesk3 drive behind an ATA interface, CTesk3<CRwScsi>
// that of a Tesk3 drive behind any other. Both derive from CTesk2 and CRwAta (one
// shared CRwDevice); the template argument chooses only the carrier that answers:
//
//   operations                        CTesk3<CRwAta>             CTesk3<CRwScsi>
//   IsScsiDevice                      0                          1
//   the diagnostic operations         CTesk2's encoding, sent by this device's exchangePacket
//   standard SCSI                     not supported, but         the SCSI carrier's
//                                     READ/WRITE BUFFER: ATA's
//   standard ATA                      the ATA carrier's          not supported
//   SendPacket, RetrievePacket,       the ATA carrier's          the SCSI carrier's
//   DownloadFirmware
//   exchangePacket                    whole blocks through the   CTesk2's E0h/E1h
//                                     logs BEh/BFh
//
// The ATA exchange pads the request to whole blocks within the buffer (else
// RW_STATUS_VORM_SEND_INIT_ERROR unsent), checks that the retrieve's whole blocks
// fit the buffer (else RW_STATUS_VORM_RTRV_INIT_ERROR unsent), then holds the
// command mutex across WRITE LOG EXT to BEh and READ LOG EXT from BFh. A send that
// ends aborted (the drive may have taken the request) still goes on to the retrieve,
// whose reply decides. No packet flags reach the drive over ATA.
#pragma once

#include <type_traits>

#include "RWInt/CRwAta.h"
#include "RWInt/CTesk2.h"

template <class Carrier>
class CTesk3 : public CTesk2, public CRwAta {
  static_assert(std::is_same_v<Carrier, CRwAta> || std::is_same_v<Carrier, CRwScsi>, "an ATA or SCSI carrier");
  static constexpr bool kAta = std::is_same_v<Carrier, CRwAta>;

 public:
  explicit CTesk3(const QyrDIF::TargetRef& target);

  std::uint8_t IsScsiDevice() const override { return kAta ? 0 : 1; }

  std::uint8_t* buildPacketHeader(RwCommand& command, std::uint32_t payloadLength) override {
    return CTesk2::buildPacketHeader(command, payloadLength);
  }
  std::uint32_t checkResponseHeader(std::span<const std::uint8_t> buffer) override {
    return CTesk2::checkResponseHeader(buffer);
  }
  std::uint8_t exchangePacket(RwCommand& command, std::uint32_t sendLength, std::uint32_t retrieveLength) override;

  // The operations with a revision argument.
  std::uint8_t PhysicalSeek(RwCommand& command, const PhysicalSeekArgs& args) override;
  std::uint8_t ReadDriveTables(RwCommand& command, const ReadDriveTablesArgs& args) override;
  std::uint8_t WriteDriveTables(RwCommand& command, const WriteDriveTablesArgs& args) override;
  std::uint8_t ReadReadChannel(RwCommand& command, const ReadReadChannelArgs& args) override;
  std::uint8_t WriteReadChannel(RwCommand& command, const WriteReadChannelArgs& args) override;

#define ZKV_TESK3_DECLARE(name, Args) std::uint8_t name(RwCommand& command, const Args& args) override;
  ZKV_RW_SCSI_OPERATIONS(ZKV_TESK3_DECLARE)
  ZKV_RW_ATA_OPERATIONS(ZKV_TESK3_DECLARE)
  ZKV_RW_PACKET_OPERATIONS(ZKV_TESK3_DECLARE)
#undef ZKV_TESK3_DECLARE

 private:
  std::uint8_t ataExchange(RwCommand& command, std::uint32_t sendLength, std::uint32_t retrieveLength);
};

extern template class CTesk3<CRwAta>;
extern template class CTesk3<CRwScsi>;
