/*
 * Checks how a disk is judged free or in use, and which bus a device is on, using file trees that
 * stand in for the system's folders. The in-use tests work on a scratch copy whose dev nodes are
 * links to disk images, so signatures and partition tables can be read without a block device. A
 * checker subclass supplies the open errors that such links cannot give. The bus tests read their
 * fixture tree in place.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/DiskUse.h"

namespace fs = std::filesystem;
using platform::DiskUse;
using platform::DiskUseChecker;

namespace {

const fs::path kFixtures = ZKV_PLATFORM_FIXTURES;
const fs::path kImages = ZKV_DISK_IMAGES;

// The disk-in-use fixture with block nodes: each disk's node is one of the
// generated images (sdm has none).
class DiskUseTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's tree.
    root_ = fs::temp_directory_path() / ("zkv-diskuse-" + std::to_string(::getpid()));
    // A run that died before TearDown may have left a tree under the same name; copying over its
    // files or making its links again would throw.
    fs::remove_all(root_);
    // Links are copied as links instead of being followed, so the copy keeps the shape of the
    // tree.
    fs::copy(kFixtures / "diskuse", root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(root_ / "dev");
    const std::pair<const char*, const char*> nodes[] = {
        {"sda", "blank.img"},     {"sdb", "blank.img"},    {"sdc", "blank.img"},  {"sdd", "blank.img"},
        {"sde", "ext2.img"},      {"sdf", "mbr-one.img"},  {"sdg", "gpt-empty.img"}, {"sdh", "blank.img"},
        {"sdi", "luks1.img"},     {"sdj", "swap.img"},     {"sdk", "mbr-empty.img"}, {"sdl", "gpt-one.img"},
        {"sdn", "blank.img"},     {"sdo", "blank.img"},    {"sdp", "blank.img"},
    };
    for (const auto& [node, image] : nodes) fs::create_symlink(kImages / image, root_ / "dev" / node);
  }
  // Removes the links under dev but not the images they point to, which the other tests share.
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

// Answers for nodes the files cannot imitate: a medium-less drive, a node held
// open exclusively elsewhere.
class ScriptedOpens : public DiskUseChecker {
 public:
  using DiskUseChecker::DiskUseChecker;

 protected:
  // Failures are negative errno values. Both nodes link to ordinary blank images, so without these
  // answers they would open like any other; the remaining nodes go to the base class.
  int openBlockNode(const fs::path& node) const override {
    if (node.filename() == "sdo") return -EBUSY;
    if (node.filename() == "sdp") return -ENOMEDIUM;
    return DiskUseChecker::openBlockNode(node);
  }
};

TEST_F(DiskUseTree, EachDiskWithItsReason) {
  struct Case {
    const char* disk;
    bool inUse;
    const char* reason;
  };
  // sda to sdd have blank images, so their reasons must come from the rest of the tree: a
  // partition, a holder, a mount, a swap entry. From sde to sdl the image's content decides, and a
  // partition table without partitions leaves the disk free. A disk that cannot be opened or found
  // counts as in use, except when the drive merely has no medium.
  const Case cases[] = {
      {"sda", true, "has partition sda1"},
      {"sdb", true, "held by dm-0"},
      {"sdc", true, "mounted at /mnt/data disk"},
      {"sdd", true, "swap area /dev/sdd"},
      {"sde", true, "filesystem signature ext2"},
      {"sdf", true, "dos partition table with 1 partition"},
      {"sdg", false, "empty gpt partition table"},
      {"sdh", false, "blank"},
      {"sdi", true, "crypto signature crypto_LUKS"},
      {"sdj", true, "other signature swap"},
      {"sdk", false, "empty dos partition table"},
      {"sdl", true, "gpt partition table with 1 partition"},
      {"sdm", true, "cannot open sdm: No such file or directory"},
      {"sdo", true, "busy: sdo is open exclusively"},
      {"sdp", false, "no medium"},
      {"sdz", true, "block device sdz not found"},
      {"sda1", true, "sda1 is a partition"},
      {"../sda", true, "no block device name"},
  };
  ScriptedOpens checker(root_);
  for (const Case& c : cases) {
    // All cases share the same two checks, so a failure needs the disk's name to be traced.
    SCOPED_TRACE(c.disk);
    const DiskUse use = checker.checkBlockDisk(c.disk);
    EXPECT_EQ(use.inUse, c.inUse);
    EXPECT_EQ(use.reason, c.reason);
  }
}

TEST_F(DiskUseTree, ASCSIDeviceIsCheckedThroughItsDisk) {
  DiskUseChecker checker(root_);
  const std::string host = "/sys/devices/pci0000:00/0000:00:10.0/host0";
  EXPECT_EQ(checker.checkScsiDevice(host + "/target0:0:7/0:0:7:0").reason, "blank");
  // With no block device bound the answer is free, with a reason of its own so that it differs
  // from a blank disk.
  const DiskUse genericOnly = checker.checkScsiDevice(host + "/target0:0:16/0:0:16:0");
  EXPECT_FALSE(genericOnly.inUse);
  EXPECT_EQ(genericOnly.reason, "no block device bound");
  EXPECT_TRUE(checker.checkScsiDevice(host + "/target0:0:99/0:0:99:0").inUse);
}

// sdh is free in the intact tree, so these reasons can come only from the removed files. At the
// second check both tables are gone and the mount table is the one named, so its failure takes
// precedence.
TEST_F(DiskUseTree, UnreadableTablesCountAsInUse) {
  fs::remove(root_ / "proc/swaps");
  EXPECT_EQ(DiskUseChecker(root_).checkBlockDisk("sdh").reason, "cannot read the swap table");
  fs::remove(root_ / "proc/self/mountinfo");
  EXPECT_EQ(DiskUseChecker(root_).checkBlockDisk("sdh").reason, "cannot read the mount table");
}

TEST_F(DiskUseTree, AnOpenNodeThatIsNoDeviceIsInUse) {
  // The descriptor is valid but belongs to a regular file, so the checker has no disk to look up
  // and must answer in use.
  const int fd = ::open((kImages / "blank.img").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DiskUseChecker checker(root_);
  EXPECT_TRUE(checker.checkOpenNode(fd).inUse);
  EXPECT_EQ(checker.busTypeOfOpenNode(fd), platform::kBusOther);
  ::close(fd);
}

// Nothing is written here, so no scratch copy is needed. The first two devices sit behind the same
// controller yet differ in type, so the controller's place alone cannot settle the answer.
TEST(DiskBusType, FromTheDevicesPlaceInSysfs) {
  DiskUseChecker checker(kFixtures / "machine");
  const std::string ahci = "/sys/devices/pci0000:00/0000:00:1f.2";
  EXPECT_EQ(checker.busTypeOfScsiDevice(ahci + "/ata1/host0/target0:0:0/0:0:0:0"), platform::kBusAta);
  EXPECT_EQ(checker.busTypeOfScsiDevice(ahci + "/ata2/host1/target1:0:0/1:0:0:0"), platform::kBusAtapi);
  EXPECT_EQ(checker.busTypeOfScsiDevice("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/target3:0:0/3:0:0:0"),
            platform::kBusUsb);
  // SAS is none of the named buses
  EXPECT_EQ(checker.busTypeOfScsiDevice(
                "/sys/devices/pci0000:00/0000:03:00.0/host2/port-2:0/end_device-2:0/target2:0:0/2:0:0:0"),
            platform::kBusOther);
  // An unknown path gives the same value as a bus without a name of its own, so a caller cannot
  // tell the two apart.
  EXPECT_EQ(checker.busTypeOfScsiDevice("/sys/devices/none"), platform::kBusOther);
}

}  // namespace
