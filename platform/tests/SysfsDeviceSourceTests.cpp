/*
 * Checks SysfsDeviceSource against a fixture tree that stands in for the file system root. The
 * source gets that root in its constructor, while the ids it takes and returns begin at
 * /sys/devices whatever the root is. Tests that only read share the fixture folder; one that
 * deletes or writes works on a TreeCopy, and RefusingSysfs makes writes fail without touching a
 * file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/DeviceEnumeration.h"
#include "platform/SysfsDeviceSource.h"

namespace fs = std::filesystem;
using platform::DeviceGuid;
using platform::DeviceNodeInfo;
using platform::SysfsDeviceSource;

namespace {

const fs::path kFixtures = ZKV_PLATFORM_FIXTURES;
const std::string kAhci = "/sys/devices/pci0000:00/0000:00:1f.2";
const std::string kSasHost = "/sys/devices/pci0000:00/0000:03:00.0/host2";
const std::string kUsbHost = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3";

// A copy of a fixture tree that a test may change.
class TreeCopy {
 public:
  // The process id and the counter keep copies apart, between runs side by side and within one
  // run. Clearing the path first drops what an earlier process with the same id left behind. Links
  // are copied as links: if they were followed, host9's dangling one would make the copy throw.
  explicit TreeCopy(const std::string& name) {
    root_ = fs::temp_directory_path() / ("zkv-sysfs-" + name + "-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter_++));
    fs::remove_all(root_);
    fs::copy(kFixtures / name, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  ~TreeCopy() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

// A file that cannot be opened reads as empty, so a scan file that is not there shows up as a
// failed comparison.
std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SysfsDeviceSource, ScsiAdaptersAreTheHostsOutsideLibataInHostOrder) {
  SysfsDeviceSource source(kFixtures / "machine");
  std::vector<std::string> ids;
  ASSERT_EQ(source.listClass(DeviceGuid::ScsiAdapterClass, ids), 0);
  // host0 and host1 sit on libata ports; host9's link leads nowhere.
  EXPECT_EQ(ids, (std::vector<std::string>{kSasHost, kUsbHost}));
}

// Both ports lead to the same controller, which is listed once. Its children are the hosts, not
// the ata ports in between.
TEST(SysfsDeviceSource, ControllersAreTheParentsOfPortsWithAHost) {
  SysfsDeviceSource source(kFixtures / "machine");
  std::vector<std::string> ids;
  ASSERT_EQ(source.listClass(DeviceGuid::HardDiskControllerClass, ids), 0);
  EXPECT_EQ(ids, std::vector<std::string>{kAhci});
  std::vector<std::string> ports;
  ASSERT_EQ(source.children(kAhci, ports), 0);
  EXPECT_EQ(ports, (std::vector<std::string>{kAhci + "/ata1/host0", kAhci + "/ata2/host1"}));
}

TEST(SysfsDeviceSource, NamesServicesAndDiskInterfaces) {
  SysfsDeviceSource source(kFixtures / "machine");
  struct Case {
    std::string id;
    std::string friendlyName, description, service, path;
  };
  const std::vector<Case> cases = {
      {kAhci, "", "ahci 0000:00:1f.2", "ahci", ""},
      {kAhci + "/ata1/host0", "", "ata1", "ahci", ""},
      {kAhci + "/ata1/host0/target0:0:0/0:0:0:0", "ATA ZKV SATA DISK", "SCSI device 0:0:0:0", "sd", "/dev/sg0"},
      // an ATAPI drive is no disk: no disk interface
      {kAhci + "/ata2/host1/target1:0:0/1:0:0:0", "ZKVSIM ZKV DVD-ROM", "SCSI device 1:0:0:0", "", ""},
      {kSasHost, "", "mpt3sas host2", "mpt3sas", ""},
      {kSasHost + "/port-2:2/end_device-2:2/target2:0:2/2:0:2:0", "ZKVSAS ZKV ENCLOSURE", "SCSI device 2:0:2:0", "", ""},
      // RBC (0Eh) is a disk; without a generic node its block node serves
      {kUsbHost + "/target3:0:0/3:0:0:0", "ZKVUSB USB STICK", "SCSI device 3:0:0:0", "sd", "/dev/sdd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    DeviceNodeInfo info;
    ASSERT_EQ(source.describe(c.id, info), 0);
    EXPECT_EQ(info.instanceId, c.id);
    EXPECT_EQ(info.friendlyName, c.friendlyName);
    EXPECT_EQ(info.description, c.description);
    EXPECT_EQ(info.service, c.service);
    // An empty path in the table means that no interface at all is expected, not one with an empty
    // path.
    if (c.path.empty()) {
      EXPECT_TRUE(info.interfaces.empty());
    } else {
      ASSERT_EQ(info.interfaces.size(), 1u);
      EXPECT_EQ(info.interfaces[0].interfaceClass, DeviceGuid::DiskInterface);
      EXPECT_EQ(info.interfaces[0].path, c.path);
    }
  }
}

TEST(SysfsDeviceSource, HostDevicesComeInAddressOrderThroughTransportFolders) {
  SysfsDeviceSource source(kFixtures / "machine");
  std::vector<std::string> devices;
  ASSERT_EQ(source.children(kSasHost, devices), 0);
  EXPECT_EQ(devices, (std::vector<std::string>{kSasHost + "/port-2:0/end_device-2:0/target2:0:0/2:0:0:0",
                                               kSasHost + "/port-2:1/end_device-2:1/target2:0:1/2:0:1:0",
                                               kSasHost + "/port-2:2/end_device-2:2/target2:0:2/2:0:2:0"}));
  // A device below a host is a leaf: asking for its children succeeds with an empty list.
  std::vector<std::string> none;
  ASSERT_EQ(source.children(devices[0], none), 0);
  EXPECT_TRUE(none.empty());
}

// A well-formed id with nothing behind it and an id of another source get the same answer,
// kDeviceGone.
TEST(SysfsDeviceSource, GoneAndForeignNodes) {
  SysfsDeviceSource source(kFixtures / "machine");
  DeviceNodeInfo info;
  EXPECT_EQ(source.describe("/sys/devices/pci0000:00/0000:00:09.0/host9", info), platform::kDeviceGone);
  EXPECT_FALSE(source.owns("lab:Simulated SAS HBA@0000:01:00.0"));
  EXPECT_EQ(source.describe("lab:x", info), platform::kDeviceGone);
}

TEST(SysfsDeviceSource, AMissingClassFolderIsEmptyAnUnreadableOneFails) {
  TreeCopy tree("machine");
  SysfsDeviceSource source(tree.root());
  fs::remove_all(tree.root() / "sys/class/scsi_host");
  std::vector<std::string> ids;
  EXPECT_EQ(source.listClass(DeviceGuid::ScsiAdapterClass, ids), 0);
  EXPECT_TRUE(ids.empty());
  // The temporary stream closes at the end of the statement, so the file is in place before the
  // next listing. The source was made before these changes, so listClass has to look at the tree
  // when it is called.
  std::ofstream(tree.root() / "sys/class/scsi_host") << "not a folder";
  EXPECT_EQ(source.listClass(DeviceGuid::ScsiAdapterClass, ids), platform::kDeviceFailed);
  // the ATA side does not need it
  EXPECT_EQ(source.listClass(DeviceGuid::HardDiskControllerClass, ids), 0);
  EXPECT_EQ(ids, std::vector<std::string>{kAhci});
}

TEST(SysfsDeviceSource, RescanWritesEachHostsScan) {
  TreeCopy tree("machine");
  SysfsDeviceSource source(tree.root());
  EXPECT_EQ(source.reenumerate(kSasHost), 0);
  EXPECT_EQ(source.reenumerate(kAhci + "/ata1/host0"), 0);
  EXPECT_EQ(source.reenumerate(kAhci), 0);  // not a host: nothing to write
  // Joining an absolute path with / would discard the root; the leading dot makes the id relative,
  // so the path stays inside the copy. The three dashes are the kernel's wildcards for channel,
  // target and LUN.
  EXPECT_EQ(readFile(tree.root() / ("." + kSasHost) / "scsi_host/host2/scan"), "- - -");
  EXPECT_EQ(readFile(tree.root() / ("." + kAhci) / "ata1/host0/scsi_host/host0/scan"), "- - -");
}

// Answers a write with a chosen errno and changes nothing, so it can run on the shared fixtures.
// File modes would not do for this, as they do not stop root.
class RefusingSysfs : public SysfsDeviceSource {
 public:
  RefusingSysfs(fs::path root, int error) : SysfsDeviceSource(std::move(root)), error_(error) {}

 protected:
  int writeAttribute(const fs::path&, std::string_view) override { return error_; }

 private:
  int error_;
};

// A missing right or a read-only tree counts as success, as the devices can still be listed as
// they stand; EIO is a real failure.
TEST(SysfsDeviceSource, ARescanWithoutTheRightReadsTheCurrentView) {
  for (int error : {EACCES, EPERM, EROFS}) {
    RefusingSysfs source(kFixtures / "machine", error);
    EXPECT_EQ(source.reenumerate(kSasHost), 0) << error;
  }
  RefusingSysfs failing(kFixtures / "machine", EIO);
  EXPECT_EQ(failing.reenumerate(kSasHost), platform::kDeviceFailed);
}

// Unlike the adapter listing, this one includes the libata hosts: host0 to host3 give four
// entries, so index and host number agree, and host9 gives none.
TEST(SysfsDeviceSource, ScsiPortsAreEveryHostWithItsDriver) {
  SysfsDeviceSource source(kFixtures / "machine");
  std::vector<platform::ScsiPortInfo> ports;
  source.scsiPorts(ports);
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0].driver, "ahci");
  EXPECT_EQ(ports[2].driver, "mpt3sas");
  EXPECT_EQ(ports[3].driver, "usb-storage");
}

}  // namespace
