// The lab of this process: read once at start from the file ZKV_LAB names, before
// any session. Its drives belong to the process: every session and the device
// panel reach the same ones, and a rescan does not reset them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/DiskUse.h"
#include "sim/LabModel.h"

namespace sim {

// Reads the lab file that `environmentValue` (ZKV_LAB) names and installs it; an
// unset or empty value installs the machine's own devices only. Answers the line
// to write when the file is refused, and nothing is installed then.
std::optional<std::string> startLab(const char* environmentValue);

// The device sources of a lab (the machine's too when it says real_devices), its
// fixed local time and, with virtual_time, a virtual simulated clock from 0 (the
// clock it replaced comes back with the next lab), its channel tester, GPIB
// instruments, the wiring with its DAQ card, LabJack devices and drive-bay
// controller, and the USB fixture driver: the lab's fixture, then libusb's devices
// where the machine's count. Null: the machine's devices and the real clock.
void installLab(std::shared_ptr<const LabModel> lab);

// The installed lab; null without one.
std::shared_ptr<const LabModel> currentLab();

// The drive behind a lab device path ("sim:..."); null for any other path.
const LabDrive* findLabDrive(const LabModel& lab, const std::string& devicePath);

// What the disk utility hears of a lab drive: in use exactly when the lab file
// says so (its medium is never examined), SCSI drives on a SCSI bus, ATA drives on
// an ATA bus.
class LabDiskHandle final : public platform::DiskHandle {
 public:
  explicit LabDiskHandle(const LabDrive& drive) : drive_(drive) {}
  platform::DiskUse diskUse() const override;
  std::uint32_t busType() const override;

 private:
  const LabDrive& drive_;
};

}  // namespace sim
