// The lab's devices as the platform opens them: every path "sim:<drive key>" of a
// SCSI drive on a scsi or lsi adapter opens a handle on the drive's SimScsiDisk,
// of an ATA drive on an ata adapter one on its SimAtaDisk. The drives of tester
// adapters have their SimScsiDisk here too, for the tester library; they open by
// no path. A SCSI drive attached as a disk answers SG_IO; a raw-CDB drive answers
// the raw-CDB driver's calls (execute, device reset, bus reset of its adapter); an
// ATA drive answers SG_IO through the SCSI/ATA translation (SimSatTranslator), and
// "sim:usb/<A>/<D>" of a usb adapter's drive through its bridge chip (SimUsbBridge). All
// tell the disk-in-use check what the lab file says. "sim:<adapter key>" of a
// native adapter opens the adapter's kernel driver device (SimQyrKernel, built at
// the first such open).
//
// An exclusive open is refused (EBUSY) while the drive is open, and keeps other
// opens out while it lasts, as an O_EXCL open of a kernel node does.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "sim/LabModel.h"
#include "sim/SimQyrKernel.h"
#include "sim/SimAtaDisk.h"
#include "sim/SimSatTranslator.h"
#include "sim/SimScsiDisk.h"
#include "sim/SimUsbBridge.h"

namespace sim {

class SimDevices final : public platform::DeviceProvider, public std::enable_shared_from_this<SimDevices> {
 public:
  explicit SimDevices(std::shared_ptr<const LabModel> lab);

  bool owns(const std::string& path) const override { return path.compare(0, 4, "sim:") == 0; }
  platform::OpenedDevice open(const std::string& path, bool exclusive) override;

  // The drive of a lab device path or drive key; null for anything else.
  std::shared_ptr<SimScsiDisk> scsiDisk(const std::string& pathOrKey) const;
  std::shared_ptr<SimAtaDisk> ataDisk(const std::string& pathOrKey) const;

  // The native adapters' kernel driver; built on first use.
  std::shared_ptr<SimQyrKernel> qyrKernel();

  // Bookkeeping of open handles (the handles call these).
  void closed(const std::string& key, bool exclusive);
  // Resets every drive on the adapter of the drive.
  void resetBus(const std::string& key);
  // The drive of a serial (a serial the wiring names belongs to one drive); null for none.
  const LabDrive* driveOfSerial(const std::string& serial) const;
  // Switches the power of the drive of a serial (Wiring).
  void setPowered(const std::string& serial, bool on);

 private:
  struct Drive {
    std::shared_ptr<SimScsiDisk> disk;
    std::shared_ptr<SimSatTranslator> ata;  // an ATA drive, behind the SCSI/ATA translation
    std::shared_ptr<SimUsbBridge> bridge;   // a usb adapter's drive, behind its bridge chip
    std::uint32_t bus = 0;                  // its bus type: USB or 1394
    std::string adapterKey;
    std::uint32_t adapterIndex = 0;
    std::uint32_t channel = 0;  // ATA drives: the channel of their controller
    bool rawCdb = false;
    bool tester = false;  // on a tester adapter: not opened by path
    std::uint32_t opens = 0;
    bool exclusive = false;
  };

  static const LabDrive* labDriveOf(const Drive& drive);

  std::shared_ptr<const LabModel> lab_;
  mutable std::mutex mutex_;
  std::map<std::string, Drive> drives_;
  std::shared_ptr<SimQyrKernel> kernel_;
};

// The installed lab's devices; null without a lab.
std::shared_ptr<SimDevices> labDevices();
void installLabDevices(std::shared_ptr<SimDevices> devices);

}  // namespace sim
