/*
 * Tests how a lab text becomes devices: which adapters, channels and drives LabDeviceSource lists
 * and under which paths, and what starting or installing a lab changes in the process. labOf()
 * turns a JSON text into a model, while the start test goes through a file on disk. The lab, the
 * device sources and the clock are process-wide, so the tests that install them end by installing
 * none, which keeps later tests in the same process independent.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/DeviceEnumeration.h"
#include "platform/IoClock.h"
#include "platform/LocalTime.h"
#include "platform/VirtualClock.h"
#include "sim/Lab.h"
#include "sim/LabDeviceSource.h"
#include "sim/LabReader.h"

namespace fs = std::filesystem;
using namespace sim;
using platform::DeviceGuid;

namespace {

// A refused text is recorded as a test failure with its place and problem and gives null, so a
// mistake in a test's own JSON is told apart from a fault in what the test checks.
std::shared_ptr<const LabModel> labOf(const std::string& text) {
  LabReadResult result = readLabText(text, "lab.json", fs::temp_directory_path());
  EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  return result.lab ? std::make_shared<const LabModel>(std::move(*result.lab)) : nullptr;
}

// No adapter here gives a PCI location, so the bus number is the position in the file: AHCI 01,
// HBA 02, the tester 03, RAID 04, NAT 05, bt7 06. Inserting or moving an adapter changes the paths
// expected below.
const char* kLab = R"({"zkv_lab": 1, "adapters": [
    {"kind": "ata", "name": "AHCI", "channels": [{"name": "Port A", "drives": [{"type": "ata", "blocks": 8, "product": "SATA ONE"}]}]},
    {"kind": "scsi", "name": "HBA", "drives": [
       {"type": "scsi", "blocks": 8, "product": "DISK", "target": 3},
       {"type": "scsi", "blocks": 8, "attach": "raw_cdb", "product": "RAW", "vendor": ""}]},
    {"kind": "tester", "drives": []},
    {"kind": "lsi", "name": "RAID", "volumes": [{"disks": [{"type": "scsi", "blocks": 8}]}]},
    {"kind": "native", "bus": "scsi", "name": "NAT", "channels": [{}]},
    {"kind": "tarnwell", "name": "bt7", "drives": [{"type": "scsi", "blocks": 8}]}]})";

// The tester appears in none of the four lists but still uses up bus 03, which is why RAID is at
// 04. The lsi adapter is listed in the SCSI class, after the scsi one.
TEST(LabDeviceSource, AdaptersOfEachClassInFileOrder) {
  LabDeviceSource source(labOf(kLab));
  std::vector<std::string> scsi, hdc, native, tarnwell;
  ASSERT_EQ(source.listClass(DeviceGuid::ScsiAdapterClass, scsi), 0);
  ASSERT_EQ(source.listClass(DeviceGuid::HardDiskControllerClass, hdc), 0);
  ASSERT_EQ(source.listClass(DeviceGuid::NativeAdapterClass, native), 0);
  ASSERT_EQ(source.listClass(DeviceGuid::TarnwellAdapterClass, tarnwell), 0);
  EXPECT_EQ(scsi, (std::vector<std::string>{"lab:HBA@0000:02:00.0", "lab:RAID@0000:04:00.0"}));
  EXPECT_EQ(hdc, std::vector<std::string>{"lab:AHCI@0000:01:00.0"});
  EXPECT_EQ(native, std::vector<std::string>{"lab:NAT@0000:05:00.0"});
  EXPECT_EQ(tarnwell, std::vector<std::string>{"lab:bt7@0000:06:00.0"});
}

TEST(LabDeviceSource, ChannelsDrivesAndTheirInterfaces) {
  LabDeviceSource source(labOf(kLab));
  std::vector<std::string> channels;
  ASSERT_EQ(source.children("lab:AHCI@0000:01:00.0", channels), 0);
  ASSERT_EQ(channels, std::vector<std::string>{"lab:AHCI@0000:01:00.0/channel0"});
  platform::DeviceNodeInfo info;
  ASSERT_EQ(source.describe(channels[0], info), 0);
  EXPECT_EQ(info.description, "Port A");
  EXPECT_EQ(info.service, "ahci");
  std::vector<std::string> drives;
  ASSERT_EQ(source.children(channels[0], drives), 0);
  ASSERT_EQ(source.describe(drives.at(0), info), 0);
  EXPECT_EQ(info.friendlyName, "ATA SATA ONE");
  ASSERT_EQ(info.interfaces.size(), 1u);
  EXPECT_EQ(info.interfaces[0].interfaceClass, DeviceGuid::DiskInterface);
  // The node's path starts with "lab:" and the interface's with "sim:"; the interface path is the
  // one findLabDrive takes.
  EXPECT_EQ(info.interfaces[0].path, "sim:AHCI@0000:01:00.0/channel0/0");

  drives.clear();
  ASSERT_EQ(source.children("lab:HBA@0000:02:00.0", drives), 0);
  // The order is that of the file, not of the addresses: DISK asks for target 3, while RAW gives
  // none and takes its position, 1.
  ASSERT_EQ(drives, (std::vector<std::string>{"lab:HBA@0000:02:00.0/0:3:0", "lab:HBA@0000:02:00.0/0:1:0"}));
  ASSERT_EQ(source.describe(drives[0], info), 0);
  EXPECT_EQ(info.friendlyName, "ZKVSIM DISK");
  ASSERT_EQ(source.describe(drives[1], info), 0);
  // The empty vendor leaves no blank in front of the product.
  EXPECT_EQ(info.friendlyName, "RAW");
  EXPECT_EQ(info.interfaces.at(0).interfaceClass, DeviceGuid::RawCdbInterface);

  // RAID volume disks are reached only through the adapter's own interface.
  drives.clear();
  ASSERT_EQ(source.children("lab:RAID@0000:04:00.0", drives), 0);
  EXPECT_TRUE(drives.empty());
  EXPECT_EQ(source.describe("lab:nothing", info), platform::kDeviceGone);
}

TEST(LabDeviceSource, RescansAreCountedAndPortsListed) {
  LabDeviceSource source(labOf(kLab));
  EXPECT_EQ(source.reenumerate("lab:HBA@0000:02:00.0"), 0);
  EXPECT_EQ(source.reenumerate("lab:HBA@0000:02:00.0"), 0);
  EXPECT_EQ(source.reenumerateCount("lab:HBA@0000:02:00.0"), 2u);
  std::vector<platform::ScsiPortInfo> ports;
  source.scsiPorts(ports);
  // The ata, native and tarnwell adapters of the same lab have no port here.
  ASSERT_EQ(ports.size(), 3u);  // scsi, tester, lsi in file order
  EXPECT_EQ(ports[0].driver, "zkv_scsi");
  EXPECT_EQ(ports[1].driver, "BexilLSI");
  EXPECT_EQ(ports[2].driver, "lsi_sas");
}

TEST(Lab, StartInstallsTheLabItsClockAndRealDevicesOnlyWhenAsked) {
  const fs::path file = fs::temp_directory_path() / ("zkv-start-" + std::to_string(::getpid()) + ".json");
  {
    // The temporary stream is closed at the end of the statement, so the whole text is on disk
    // before startLab reads it.
    std::ofstream(file) << R"({"zkv_lab": 1, "clock": "2026-05-04 10:15:00", "adapters": [{"kind": "scsi"}]})";
  }
  // startLab returns the refusal line, so an empty result means the lab was started.
  ASSERT_FALSE(startLab(file.c_str()));
  ASSERT_TRUE(currentLab());
  EXPECT_EQ(platform::installedDeviceSources().size(), 1u);  // no real devices
  std::tm local{};
  ASSERT_TRUE(platform::localTime(platform::wallClockNow(), local));
  EXPECT_EQ(local.tm_mday, 4);
  EXPECT_EQ(local.tm_hour, 10);
  EXPECT_EQ(local.tm_sec, 0);

  {
    std::ofstream(file) << R"({"zkv_lab": 1, "real_devices": true})";
  }
  ASSERT_FALSE(startLab(file.c_str()));
  // The machine's own devices now stand beside the lab's.
  EXPECT_EQ(platform::installedDeviceSources().size(), 2u);

  {
    std::ofstream(file) << R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi"}]}]})";
  }
  const auto refused = startLab(file.c_str());
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "Invalid lab file \"" + file.string() +
                          "\" at /adapters/0/drives/0/blocks: missing.  Exiting ZKV.");

  ASSERT_FALSE(startLab(""));  // no lab: the machine's devices, the real clock
  EXPECT_FALSE(currentLab());
  EXPECT_EQ(platform::installedDeviceSources().size(), 1u);
  // Leaves neither lab nor device sources behind for the tests that follow.
  installLab(nullptr);
  platform::installDeviceSources({});
  fs::remove(file);
}

// virtual_time puts a virtual clock from 0 behind the I/O clock and the engine's
// counter; the next lab puts back the clock it replaced. The key is a bool.
TEST(Lab, VirtualTimeInstallsAVirtualClockAndTheNextLabPutsBackThePrevious) {
  const std::shared_ptr<platform::IoClock> before = platform::ioClock();
  const platform::PerformanceCounterSource* counterBefore = &platform::performanceCounterSource();
  installLab(labOf(R"({"zkv_lab": 1, "virtual_time": true})"));
  ASSERT_NE(platform::ioClock(), before);
  EXPECT_EQ(platform::ioNow(), 0u);
  EXPECT_EQ(&platform::performanceCounterSource(), &platform::ioClockCounterSource());
  // One simulated day: 86,400,000 ms at 1,000,000 ticks each give the 86,400,000,000,000 below. A
  // sleep on the virtual clock moves its time on by the length asked for.
  EXPECT_TRUE(platform::ioSleepMilliseconds(86'400'000));
  EXPECT_EQ(platform::ioNow(), 86'400'000'000'000u);
  // Another virtual-time lab starts its own clock from 0.
  installLab(labOf(R"({"zkv_lab": 1, "virtual_time": true})"));
  EXPECT_EQ(platform::ioNow(), 0u);
  installLab(labOf(R"({"zkv_lab": 1, "virtual_time": false})"));
  // After two virtual labs in a row, the clock put back is the one from before the first, not the
  // first lab's own.
  EXPECT_EQ(platform::ioClock(), before);
  EXPECT_EQ(&platform::performanceCounterSource(), counterBefore);
  installLab(nullptr);
  platform::installDeviceSources({});

  const LabReadResult refused =
      readLabText(R"({"zkv_lab": 1, "virtual_time": 1})", "lab.json", fs::temp_directory_path());
  ASSERT_FALSE(refused.lab);
  EXPECT_EQ(refused.error.where, "/virtual_time");
  EXPECT_EQ(refused.error.problem, "must be true or false");
}

TEST(Lab, DrivesAreFoundByTheirPathAndAnswerTheirInUseMark) {
  auto lab = labOf(R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "name": "H", "drives": [
      {"type": "scsi", "blocks": 8}, {"type": "scsi", "blocks": 8, "in_use": true}]}]})");
  // Neither drive gives a target, so their positions 0 and 1 become the middle number of the path.
  const LabDrive* free = findLabDrive(*lab, "sim:H@0000:01:00.0/0:0:0");
  const LabDrive* used = findLabDrive(*lab, "sim:H@0000:01:00.0/0:1:0");
  ASSERT_NE(free, nullptr);
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(findLabDrive(*lab, "/dev/sg0"), nullptr);
  EXPECT_FALSE(LabDiskHandle(*free).diskUse().inUse);
  const platform::DiskUse use = LabDiskHandle(*used).diskUse();
  EXPECT_TRUE(use.inUse);
  EXPECT_EQ(use.reason, "marked in use in the lab file");
  EXPECT_EQ(LabDiskHandle(*used).busType(), platform::kBusScsi);
}

}  // namespace
