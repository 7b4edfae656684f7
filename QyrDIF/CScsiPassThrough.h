// The two SCSI targets that reach a drive without the maker's adapters:
//
//   CScsiPassThrough (type 6)  through the operating system's SCSI pass-through
//                              (SG_IO), on a COSSPTTransport it owns
//   COSScsiRawCdb (type 7)     through the raw-CDB driver, called synchronously
//
// Both are written only while the disk is not in use: the pass-through target
// learns it from its transport at open, the raw-CDB target from its driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QyrDIF/CScsi.h"
#include "QyrDIF/COSSPTTransport.h"
#include "platform/DeviceIo.h"

namespace QyrDIF {

class CScsiPassThrough : public CScsi {
 public:
  explicit CScsiPassThrough(CDeviceDescriptor& descriptor);
  ~CScsiPassThrough() override;

  // The transport's open, mapped to the device codes; on success the target takes
  // the transport's SCSI address and write permission.
  std::uint32_t open(std::uint32_t mode) override;
  std::uint32_t close() override;
  std::uint32_t execute(ScsiRequest& request) override;

  COSSPTTransport& passThroughTransport() const { return *static_cast<COSSPTTransport*>(transport()); }

  // Transport codes to device codes, for open and close.
  static std::uint32_t mapOpenClose(std::uint32_t transportCode);
  // A submit's transport code to the request's answer.
  static std::uint32_t mapSubmit(std::uint32_t transportCode, std::uint32_t scsiStatus);
};

class CScsiRawCdb : public CScsi {
 public:
  explicit CScsiRawCdb(CDeviceDescriptor& descriptor) : CScsi(descriptor) {}
  ~CScsiRawCdb() override = 0;

  virtual std::uint32_t resetDevice(ScsiCommandRecord& record) = 0;
  virtual std::uint32_t resetBus(ScsiCommandRecord& record) = 0;
};

}  // namespace QyrDIF

class COSScsiRawCdb final : public QyrDIF::CScsiRawCdb {
 public:
  explicit COSScsiRawCdb(QyrDIF::CDeviceDescriptor& descriptor);
  ~COSScsiRawCdb() override;

  std::uint32_t resetDevice(QyrDIF::ScsiCommandRecord& record) override { return reset(record, 0); }
  std::uint32_t resetBus(QyrDIF::ScsiCommandRecord& record) override { return reset(record, 1); }
  using QyrDIF::CScsi::reset;
  // Kind 0 resets the device, kind 1 the bus; any other kind answers 3 unsent.
  virtual std::uint32_t reset(QyrDIF::ScsiCommandRecord& record, std::uint32_t kind);
  // 11 for an empty path or any failure to open it.
  virtual std::uint32_t openPath(const std::string& path);
  virtual std::string getPath() const { return devicePath_; }

  std::uint32_t open(std::uint32_t mode) override;
  std::uint32_t close() override;
  std::uint32_t execute(QyrDIF::ScsiRequest& request) override;

  bool isOpen() const { return handle_ != nullptr; }
  // Why the disk counts as in use (or not), as the check at open found.
  const std::string& diskUseReason() const { return diskUseReason_; }

 private:
  // One driver call and its answer, mapped to an eScsiError code.
  std::uint32_t call(std::uint32_t code, RawCdbBlock& block, std::span<std::uint8_t> data, bool reset,
                     QyrDIF::ScsiCommandRecord& record, std::uint32_t direction);

  std::string devicePath_;
  std::shared_ptr<platform::IoHandle> handle_;
  std::string diskUseReason_;
};
