#include "sim/Lab.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/DeviceEnumeration.h"
#include "platform/DiscApi.h"
#include "platform/IoClock.h"
#include "platform/LibUsbFixtureDriver.h"
#include "platform/LocalTime.h"
#include "platform/Ni4882.h"
#include "platform/LabJackUd.h"
#include "platform/NiDaqmx.h"
#include "platform/TavernockController.h"
#include "platform/PerformanceCounterSource.h"
#include "platform/SerialPortMap.h"
#include "platform/SysfsDeviceSource.h"
#include "platform/TesterLibrary.h"
#include "platform/VirtualClock.h"
#include "sim/LabDeviceSource.h"
#include "sim/LabDiscApi.h"
#include "sim/LabReader.h"
#include "sim/SimBayController.h"
#include "sim/SimChannelTester.h"
#include "sim/SimDevices.h"
#include "sim/SimGpib.h"
#include "sim/SimLabJack.h"
#include "sim/SimLsiMiniport.h"
#include "sim/SimNiDaq.h"
#include "sim/SimTarnwellDriver.h"
#include "sim/SimTesterLibrary.h"
#include "sim/SimUsbFixture.h"
#include "sim/SimWiring.h"

namespace sim {

namespace {

std::mutex labMutex;
std::shared_ptr<const LabModel> installed;

std::atomic<std::time_t> fixedClock{0};

// What a virtual-time lab's clock replaced, put back when the lab goes (installLab
// runs at start and in tests, one call at a time).
std::optional<std::shared_ptr<platform::IoClock>> clockBeforeLab;
const platform::PerformanceCounterSource* counterBeforeLab = nullptr;

// The simulated clock of a lab: a virtual clock from 0 behind the I/O clock and
// the engine's counter with "virtual_time", else the one in effect.
void installLabClock(bool virtualTime) {
  if (clockBeforeLab) {
    platform::setPerformanceCounterSource(counterBeforeLab);
    platform::installIoClock(std::move(*clockBeforeLab));
    clockBeforeLab.reset();
  }
  if (!virtualTime) return;
  clockBeforeLab = platform::ioClock();
  counterBeforeLab = &platform::performanceCounterSource();
  platform::installIoClock(std::make_shared<platform::VirtualClock>());
  platform::setPerformanceCounterSource(&platform::ioClockCounterSource());
}

std::time_t labClock() noexcept { return fixedClock.load(std::memory_order_relaxed); }

}  // namespace

void installLab(std::shared_ptr<const LabModel> lab) {
  // The clock first: the drives keep their time on it.
  installLabClock(lab && lab->virtualTime);
  std::vector<std::shared_ptr<platform::DeviceSource>> sources;
  if (lab) sources.push_back(std::make_shared<LabDeviceSource>(lab));
  if (!lab || lab->realDevices) sources.push_back(std::make_shared<platform::SysfsDeviceSource>("/"));
  platform::installDeviceSources(std::move(sources));
  // The drives belong to the installation: every session reaches the same ones,
  // and a rescan does not renew them.
  auto devices = lab ? std::make_shared<SimDevices>(lab) : nullptr;
  installLabDevices(devices);
  // The tester's libraries are there only when the lab describes them.
  platform::installTesterModules(lab && lab->testerLibrary ? std::make_shared<SimTesterModules>(lab, devices) : nullptr);
  installLabTarnwellDriver(lab ? std::make_shared<SimTarnwellDriver>(lab) : nullptr);
  installLabLsiMiniport(lab ? std::make_shared<SimLsiMiniport>(lab) : nullptr);
  // The lab's fixture, and the machine's own fixture devices where the machine's devices count.
  auto fixture = lab && lab->usbFixture ? std::make_shared<SimUsbFixture>(*lab->usbFixture) : nullptr;
  installLabUsbFixture(fixture);
  platform::installUsbFixtureDriver(platform::combineUsbFixtureDrivers(
      {fixture, !lab || lab->realDevices ? platform::makeLibUsbFixtureDriver() : nullptr}));
  // The instruments: the channel tester on its COM port, the GPIB driver.
  installLabChannelTester(lab && lab->channelTester ? std::make_shared<SimChannelTester>(*lab->channelTester) : nullptr);
  platform::installNi4882(lab && lab->gpib ? std::make_shared<SimGpib>(*lab->gpib) : nullptr);
  // The instruments wired to the drives: the DAQ card, the LabJack devices, the
  // drive-bay controller.
  auto wiring = lab ? std::make_shared<SimWiring>(devices) : nullptr;
  installLabWiring(wiring);
  platform::installNiDaqmx(lab && lab->daq ? std::make_shared<SimNiDaq>(*lab->daq, wiring) : nullptr);
  platform::installLabJackUd(lab && lab->labjack ? std::make_shared<SimLabJack>(*lab->labjack, wiring) : nullptr);
  auto bay = lab && lab->bayController ? std::make_shared<SimBayController>(*lab->bayController, wiring) : nullptr;
  installLabBayController(bay);
  platform::installTavernockController(bay);
  // The external-drive list: the lab's usb adapters, then the machine's USB and 1394 hosts.
  platform::installDiscApi(platform::combineDiscApis(
      {lab ? std::make_shared<LabDiscApi>(lab) : nullptr,
       !lab || lab->realDevices ? std::make_shared<platform::SysfsDiscApi>() : nullptr}));

  if (lab && lab->clock) {
    fixedClock.store(*lab->clock, std::memory_order_relaxed);
    platform::setWallClockSource(&labClock);
  } else {
    platform::setWallClockSource(nullptr);
  }
  std::shared_ptr<const LabModel> previous;  // released outside the lock
  std::lock_guard lock(labMutex);
  previous = std::exchange(installed, std::move(lab));
}

std::shared_ptr<const LabModel> currentLab() {
  std::lock_guard lock(labMutex);
  return installed;
}

std::optional<std::string> startLab(const char* environmentValue) {
  if (environmentValue == nullptr || *environmentValue == '\0') {
    installLab(nullptr);
    platform::SerialPortMap::installLab(nullptr, "");
    return std::nullopt;
  }
  const std::string file = environmentValue;
  LabReadResult result = readLabFile(file);
  if (!result.lab) return labRefusalMessage(file, result.error);
  // The lab's serial ports go over the user's COM map.
  const nlohmann::json ports(result.lab->serialPorts);
  platform::SerialPortMap::installLab(result.lab->serialPorts.empty() ? nullptr : &ports, file);
  installLab(std::make_shared<const LabModel>(std::move(*result.lab)));
  return std::nullopt;
}

const LabDrive* findLabDrive(const LabModel& lab, const std::string& devicePath) {
  if (devicePath.compare(0, 4, "sim:") != 0) return nullptr;
  const std::string key = devicePath.substr(4);
  auto search = [&key](const std::vector<LabDrive>& drives) -> const LabDrive* {
    for (const LabDrive& drive : drives)
      if (drive.key == key) return &drive;
    return nullptr;
  };
  for (const LabAdapter& adapter : lab.adapters) {
    if (const LabDrive* drive = search(adapter.drives)) return drive;
    for (const LabChannel& channel : adapter.channels)
      if (const LabDrive* drive = search(channel.drives)) return drive;
    for (const LabVolume& volume : adapter.volumes)
      if (const LabDrive* drive = search(volume.disks)) return drive;
  }
  return nullptr;
}

platform::DiskUse LabDiskHandle::diskUse() const {
  if (drive_.inUse) return {true, "marked in use in the lab file"};
  return {false, "a simulated drive not in use"};
}

std::uint32_t LabDiskHandle::busType() const {
  return drive_.type == DriveType::Ata ? platform::kBusAta : platform::kBusScsi;
}

}  // namespace sim
