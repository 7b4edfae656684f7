// The kernel's SCSI and libata devices read from sysfs, under a root folder ("/"
// on a running system, a fixture tree in tests).
//
//   setup class "SCSI adapter"  every scsi_host whose parent is not a libata port (ataN)
//   setup class "HDC"           every libata controller (the parent of ataN/hostM)
//   children                    controller: its ports (ataN/hostM, named "ataN");
//                               host or port: its SCSI devices in H:C:T:L order
//   disk interface              peripheral types 0, 0Eh, 14h: /dev/sgN, else /dev/sdX
//   instance id                 the canonical sysfs path below the root ("/sys/devices/...")
//   names                       disk: vendor + " " + model; host: driver + " host" + N;
//                               controller: driver + " " + device; port: "ata" + N
//   service                     a host's proc_name, a controller's driver
//   re-enumeration              "- - -" to each host's scan; a read-only scan reads the
//                               current view
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DeviceEnumeration.h"

namespace platform {

class SysfsDeviceSource : public DeviceSource {
 public:
  explicit SysfsDeviceSource(std::filesystem::path root = "/");

  bool owns(const std::string& instanceId) const override;
  int listClass(DeviceGuid setupClass, std::vector<std::string>& instanceIds) override;
  int describe(const std::string& instanceId, DeviceNodeInfo& out) override;
  int children(const std::string& instanceId, std::vector<std::string>& out) override;
  int reenumerate(const std::string& instanceId) override;
  void scsiPorts(std::vector<ScsiPortInfo>& out) override;

  // The folder an instance id names below the root.
  std::filesystem::path folderOf(const std::string& instanceId) const;

 protected:
  // Writes text to a sysfs attribute: 0 or the errno of the failure.
  virtual int writeAttribute(const std::filesystem::path& file, std::string_view text);

 private:
  struct ClassEntry {
    unsigned number;
    std::filesystem::path device;  // the class device's parent device folder
  };
  // The entries "<prefix>N" of /sys/class/<name> in number order; nullopt when the
  // folder exists but cannot be read (a missing folder is empty).
  std::optional<std::vector<ClassEntry>> classEntries(const char* className, const char* prefix) const;
  std::optional<std::string> idOf(const std::filesystem::path& folder) const;

  std::filesystem::path root_;
};

}  // namespace platform
