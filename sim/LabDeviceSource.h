// The lab's adapters and drives as device nodes, in file order:
//
//   setup class "SCSI adapter"  scsi and lsi adapters (the raw-CDB and disk drives below)
//   setup class "HDC"           ata adapters, their channels, the drives on them
//   native, Tarnwell classes    native and tarnwell adapters (their channels and drives
//                               come from their drivers, not from this walk)
//   instance id                 "lab:" + the node's names; device paths "sim:" + the same
//   names                       adapters and channels by their lab names; a drive as a
//                               disk is named, vendor + " " + product ("ATA" for ata drives)
//
// Tester adapters show the system no drives; they count only as SCSI ports. Every
// re-enumeration is counted, so tests can see a rescan reach the lab.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceEnumeration.h"
#include "sim/LabModel.h"

namespace sim {

class LabDeviceSource : public platform::DeviceSource {
 public:
  explicit LabDeviceSource(std::shared_ptr<const LabModel> lab);

  bool owns(const std::string& instanceId) const override;
  int listClass(platform::DeviceGuid setupClass, std::vector<std::string>& instanceIds) override;
  int describe(const std::string& instanceId, platform::DeviceNodeInfo& out) override;
  int children(const std::string& instanceId, std::vector<std::string>& out) override;
  int reenumerate(const std::string& instanceId) override;
  void scsiPorts(std::vector<platform::ScsiPortInfo>& out) override;

  // Re-enumerations the node was asked for so far.
  std::uint32_t reenumerateCount(const std::string& instanceId) const;

  static std::string instanceIdOf(const LabAdapter& adapter) { return "lab:" + adapter.key; }
  static std::string instanceIdOf(const LabDrive& drive) { return "lab:" + drive.key; }
  static std::string devicePathOf(const LabDrive& drive) { return "sim:" + drive.key; }

 private:
  struct Node {
    const LabAdapter* adapter = nullptr;
    const LabChannel* channel = nullptr;  // an ata channel, or the channel of a drive on one
    const LabDrive* drive = nullptr;
    std::vector<std::string> children;
  };

  std::shared_ptr<const LabModel> lab_;
  std::map<std::string, Node> nodes_;
  mutable std::mutex countsMutex_;
  std::map<std::string, std::uint32_t> reenumerations_;
};

}  // namespace sim
