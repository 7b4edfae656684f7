// The vendor-API channel of an LSI Fusion-MPT RAID adapter (bridge API 15): the
// physical disks behind the adapter's RAID volumes, which the system does not
// show, reached with Fusion-MPT messages through the adapter's miniport driver.
// It lists the disks from IOC pages 2 and 3 and runs SCSI commands on one of them
// with the RAID SCSI I/O pass-through request (function 16h). Its targets are
// QyrDIF::CScsiVendorApi objects.
//
// Its channel functions (function 0): 0 lists the disks (the answer word counts
// them), 1 opens a target (the handle at the index in `command`), 2 closes one.
// A target's device requests (function 1) and SCSI I/O blocks (function 2) run
// through scsiIo, with the data buffers riding beside the block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QyrDIF/CLsiFusionMpi.h"
#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/CTransport.h"
#include "platform/LsiMiniport.h"

class COSVapiLsiFusionMpiChannel : public QyrDIF::CChannel {
 public:
  static constexpr std::uint32_t kTag = 0x00697576;  // "vui": the MsgContext of every request
  static constexpr std::uint32_t kMaxData = 0x20000;

  // One 8-byte volume entry of IOC page 2.
  struct VolumeEntry {
    std::uint8_t id = 0, bus = 0, ioc = 0, pageNumber = 0, type = 0, flags = 0;
  };
  struct IocPage2 {
    std::uint32_t capabilities = 0;
    std::uint8_t activeVolumes = 0, maxVolumes = 0, activePhysDisks = 0, maxPhysDisks = 0;
    std::vector<VolumeEntry> volumes;
  };

  explicit COSVapiLsiFusionMpiChannel(QyrDIF::CDeviceDescriptor* descriptor);
  ~COSVapiLsiFusionMpiChannel() override;

  // An empty path is taken from the descriptor; still empty: 2. Already open: 0.
  // 0, 7 for a denied access, 1 otherwise.
  std::uint32_t open(std::uint32_t mode) override;
  // Not open: 4; else 0.
  std::uint32_t close() override;
  // Not open: 2; a wrong block: 18; function 0: channelFunction; functions 1 and 2:
  // scsiIo (18 on a channel without disks); any other: 18.
  std::uint32_t submitChannelBlock(DriverIoBlock& block) override;
  virtual std::uint32_t submitChannelBlock(DriverIoBlock& block, QyrDIF::IoDataViews views);

  // A non-empty path is stored and the channel opens; the answer is 18 either way.
  virtual std::uint32_t setPathAndOpen(const std::string& path);
  virtual std::string getPath() const { return path_; }
  // One SCSI command on the disk whose handle is the first word of resultData.
  virtual std::uint32_t scsiIo(DriverIoBlock& block, QyrDIF::IoDataViews views);
  virtual std::uint32_t channelFunction(DriverIoBlock& block);

  bool isOpen() const { return handle_ != nullptr; }
  const IocPage2& iocPage2() const { return page2_; }
  // The handle of a disk with bus B and number N: bits 31, 30, 26 and 16 set, N in
  // bits 18-25, B in bits 8-15, a random byte in bits 0-7.
  static std::uint32_t diskHandle(std::uint8_t bus, std::uint8_t number);

 private:
  // The descriptor's table, or the channel's own when it has no channel descriptor.
  std::vector<std::uint32_t>& targetTable();
  std::uint32_t listDisks(DriverIoBlock& block);
  // One CONFIG request of an IOC page; true when the page came back without a reply.
  bool readIocPage(std::uint8_t action, std::uint8_t number, std::uint8_t length, const std::uint8_t* header);
  bool tagInPlace() const;

  CLsiFusionMpiDriverInfo driverInfo_;
  CLsiFusionMpiMessage message_;
  std::shared_ptr<platform::LsiMiniportHandle> handle_;
  std::string path_;
  IocPage2 page2_;
  std::vector<std::uint32_t> ownTable_;
};
