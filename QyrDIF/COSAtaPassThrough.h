// The ATA pass-through target (type 2): ATA commands on a disk the operating
// system drives, through the disk's SG_IO handle as ATA PASS-THROUGH (16)
// (SCSI/ATA Translation). Protocols 1, 2, 3, 6, 8 and 9 go this one way; the
// others are not supported here (19).
//
// The CDB: PROTOCOL 3 without data, 4/5 for PIO in/out, 6 for DMA; EXTEND and the
// upper register bytes for 48-bit requests; MULTIPLE_COUNT for the MULTIPLE
// commands; CK_COND for the commands without data, so their registers come back
// in the sense data (the ATA Return descriptor, or the fixed-format layout) as a
// failing command's do; T_DIR, BYT_BLOK and T_LENGTH (the sector count) where data
// moves. A data command that completed without sense returned status 50h.
//
// The disk is written only when the disk-in-use check at open finds it free, or
// the script allows writes; the ATA target base's allow-list decides the rest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "QyrDIF/CAta.h"
#include "platform/DeviceIo.h"

namespace QyrDIF {

class CAtaPassThrough : public CAta {
 public:
  explicit CAtaPassThrough(CDeviceDescriptor& descriptor);
  ~CAtaPassThrough() override = 0;
};

}  // namespace QyrDIF

class COSAtaPassThrough final : public QyrDIF::CAtaPassThrough {
 public:
  static constexpr std::size_t kSenseBytes = 64;

  explicit COSAtaPassThrough(QyrDIF::CDeviceDescriptor& descriptor);
  ~COSAtaPassThrough() override;

  // 2 without a path; 7 when access is denied, 1 for any other failure to open.
  // At open the disk-in-use check decides whether the disk may be written.
  std::uint32_t open(std::uint32_t mode) override;
  // 4 when not open.
  std::uint32_t close() override;
  std::uint32_t execute(QyrDIF::AtaRequest& request) override;
  std::uint32_t queryTransferMode(const QyrDIF::AtaCommandRecord& record, QyrDIF::AtaTransferMode& mode) override;

  // 10 for an empty path or a failure to open it.
  virtual std::uint32_t setDevicePath(const std::string& path);
  virtual std::string getDevicePath() const { return devicePath_; }
  // A 28-bit task file as it stands (19 for another form), through the same
  // method; the SMART operations of the base go that way too.
  virtual std::uint32_t idePassThrough(QyrDIF::AtaRequest& request);
  // IDENTIFY DEVICE of device 0 or 1 (the select bit).
  virtual std::uint32_t smartIdentify(const QyrDIF::AtaCommandRecord& record, bool driveSelect);

  bool isOpen() const { return handle_ != nullptr; }
  // Why the disk counts as in use (or not), as the check at open found.
  const std::string& diskUseReason() const { return diskUseReason_; }

  // The ATA PASS-THROUGH (16) CDB of a request; `multipleCount` is the drive's
  // current READ/WRITE MULTIPLE block count.
  static std::array<std::uint8_t, 16> passThroughCdb(const QyrDIF::AtaRequest& request, std::uint8_t multipleCount);
  // The device's registers from SCSI sense data: the ATA Return descriptor (09h)
  // of descriptor-format sense, or the fixed-format layout. False when the sense
  // carries none; `registers` then stays as it was.
  static bool returnedRegisters(std::span<const std::uint8_t> sense, QyrDIF::AtaRegisters& registers);
  // An SG_IO answer as the request's result code and returned registers (which
  // start as the registers sent): 0 when the device answered with its registers.
  static std::uint32_t answerOf(const sg_io_hdr& header, std::span<const std::uint8_t> sense,
                                QyrDIF::AtaRegisters& registers);

 private:
  std::uint32_t passThrough(QyrDIF::AtaRequest& request);

  std::string devicePath_;
  std::shared_ptr<platform::IoHandle> handle_;
  std::string diskUseReason_;
};
