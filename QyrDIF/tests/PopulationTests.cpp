/*
 * Runs the root bridge's populate() against a private copy of a sysfs fixture and judges it by
 * return codes, target counts and what lands in the hosts' scan files. The fixture copies the tree
 * for each test, ScopedDeviceSources points device discovery at that copy, and the work runs on a
 * new thread so that no tree built by an earlier test is seen. Install the sources before the
 * thread starts and keep them until it is joined.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "QyrDIF/tests/DeviceTestSupport.h"
#include "QyrDIF/RootDevice.h"
#include "platform/SysfsDeviceSource.h"

namespace fs = std::filesystem;
using namespace QyrDIF;

namespace {

const fs::path kFixtures = ZKV_PLATFORM_FIXTURES;
const std::string kSasHost = "/sys/devices/pci0000:00/0000:03:00.0/host2";
const std::string kUsbHost = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3";
const std::string kAhci = "/sys/devices/pci0000:00/0000:00:1f.2";

// A copy of the machine fixture that the test may change, installed as the devices.
class MachineCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; the remove_all below clears what a
    // crashed run with the same id may have left.
    root_ = fs::temp_directory_path() / ("zkv-population-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Links are copied as links: following them would turn the linked sysfs nodes into separate
    // duplicate folders.
    fs::copy(kFixtures / "machine", root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  void TearDown() override { fs::remove_all(root_); }

  // For host2 this reads <root>/sys/devices/.../host2/scsi_host/host2/scan. relative_path() drops
  // the leading slash, without which the / operator would discard root_ and read the real machine.
  std::string scanOf(const std::string& host) const {
    const std::string name = fs::path(host).filename().string();
    return devtest::readText(root_ / fs::path(host).relative_path() / "scsi_host" / name / "scan");
  }
  // Runs f on a thread of its own: a fresh tree, the test target rows.
  template <class F>
  void onThread(F f) {
    // The join makes capturing by reference valid. A failed ASSERT inside f leaves only f, so
    // checks placed after onThread still run.
    std::thread([&] {
      ScopedFactoryRows rows(devtest::passThroughTestRows());
      f();
    }).join();
  }
  static std::size_t scsiTargets() {
    CBridge::Targets targets;
    GetRootBridge()->getSubtreeTargetsOfType(targets, TARGET_TYPE_SCSI_PASS_THROUGH);
    return targets.size();
  }

  fs::path root_;
};

TEST_F(MachineCopy, Mode0RebuildsWithoutRescanningMode1RescansEveryHost) {
  platform::ScopedDeviceSources sources({std::make_shared<platform::SysfsDeviceSource>(root_)});
  onThread([&] {
    auto root = GetRootBridge();
    ASSERT_EQ(root->populate(0, false, std::nullopt), 0u);
    EXPECT_EQ(scanOf(kSasHost), "");
    EXPECT_EQ(scsiTargets(), 3u);  // two SAS disks and the USB stick
    ASSERT_EQ(root->populate(1, false, std::nullopt), 0u);
    // All four hosts count, including the two AHCI ports and whether or not a disk hangs on them.
    for (const std::string& host : {kSasHost, kUsbHost, kAhci + "/ata1/host0", kAhci + "/ata2/host1"})
      EXPECT_EQ(scanOf(host), "- - -") << host;
    EXPECT_EQ(scsiTargets(), 3u);
  });
}

class ReadOnlyScan : public platform::SysfsDeviceSource {
 public:
  using SysfsDeviceSource::SysfsDeviceSource;
  // Incremented on the populating thread and read after the join, so it needs no lock.
  int writes = 0;

 protected:
  int writeAttribute(const fs::path&, std::string_view) override {
    ++writes;
    return EROFS;
  }
};

TEST_F(MachineCopy, ARescanThatMayNotWriteIsNoError) {
  auto source = std::make_shared<ReadOnlyScan>(root_);
  platform::ScopedDeviceSources sources({source});
  onThread([&] {
    ASSERT_EQ(GetRootBridge()->populate(1, false, std::nullopt), 0u);
    EXPECT_EQ(scsiTargets(), 3u);
  });
  // One attempt for each of the four hosts: EROFS from the first neither stops the others nor
  // changes the result of populate.
  EXPECT_EQ(source->writes, 4);
}

TEST_F(MachineCopy, Mode2KeepsAPopulatedTreeAndBuildsAnEmptyOne) {
  platform::ScopedDeviceSources sources({std::make_shared<platform::SysfsDeviceSource>(root_)});
  onThread([&] {
    auto root = GetRootBridge();
    ASSERT_EQ(root->populate(2, false, std::nullopt), 0u);  // empty: built
    CBridge::Targets before;
    root->getSubtreeTargetsOfType(before, TARGET_TYPE_SCSI_PASS_THROUGH);
    ASSERT_EQ(before.size(), 3u);
    // Answer 8 here means that nothing was rebuilt, even with identify requested; the comparison
    // below shows that the old references still stand.
    EXPECT_EQ(root->populate(2, true, std::nullopt), 8u);  // kept
    CBridge::Targets after;
    root->getSubtreeTargetsOfType(after, TARGET_TYPE_SCSI_PASS_THROUGH);
    EXPECT_EQ(after, before);
    EXPECT_EQ(scanOf(kSasHost), "");
  });
}

TEST_F(MachineCopy, AnUnreadableHostFolderCostsOnlyTheSCSIRules) {
  // A plain file in place of the folder makes listing it fail even for root, whom permission bits
  // would not stop.
  fs::remove_all(root_ / "sys/class/scsi_host");
  std::ofstream(root_ / "sys/class/scsi_host") << "unreadable";
  platform::ScopedDeviceSources sources({std::make_shared<platform::SysfsDeviceSource>(root_)});
  onThread([&] {
    auto root = GetRootBridge();
    // The error is reported although the tree is still built: the ATA controller and its disk are
    // found below, and only SCSI targets are absent.
    EXPECT_EQ(root->populate(0, false, std::nullopt), 19u);
    CBridge::Bridges controllers;
    ASSERT_EQ(root->getChildBridgesOfApi(controllers, BRIDGE_API_ATA_PASS_THROUGH), 0u);
    ASSERT_EQ(controllers.size(), 1u);
    CBridge::Targets ata;
    ASSERT_EQ(root->getSubtreeTargetsOfType(ata, TARGET_TYPE_ATA_PASS_THROUGH), 0u);
    EXPECT_EQ(ata.size(), 1u);
    EXPECT_EQ(scsiTargets(), 0u);
  });
}

TEST_F(MachineCopy, AMissingHostFolderIsEmpty) {
  // Unlike the unreadable folder above, which gives 19, a folder that does not exist means a
  // machine without SCSI hosts.
  fs::remove_all(root_ / "sys/class/scsi_host");
  platform::ScopedDeviceSources sources({std::make_shared<platform::SysfsDeviceSource>(root_)});
  onThread([&] { EXPECT_EQ(GetRootBridge()->populate(0, false, std::nullopt), 0u); });
}

TEST_F(MachineCopy, AReferenceFromBeforeARebuildNoLongerLocks) {
  platform::ScopedDeviceSources sources({std::make_shared<platform::SysfsDeviceSource>(root_)});
  onThread([&] {
    auto root = GetRootBridge();
    ASSERT_EQ(root->populate(0, true, std::nullopt), 0u);
    CBridge::Targets targets;
    root->getSubtreeTargetsOfType(targets, TARGET_TYPE_SCSI_PASS_THROUGH);
    ASSERT_EQ(targets.size(), 3u);
    const TargetRef weak = targets[0];
    std::shared_ptr<CTarget> held = targets[1];  // locked across the rescan
    // The lambda lets the parent's shared pointer die at once, so the test itself does not keep
    // the parent alive over the rebuild.
    const std::weak_ptr<CDevice> heldParent = [&] {
      std::uint32_t code = 0;
      return std::weak_ptr<CDevice>(held->getParentDevice(code));
    }();
    // With the list gone, weak can only stay valid through the tree's own ownership.
    targets.clear();
    ASSERT_FALSE(weak.expired());

    ASSERT_EQ(root->populate(1, false, std::nullopt), 0u);
    EXPECT_EQ(weak.lock(), nullptr);
    // The held node lives on, cut from the tree: no descriptor, no parent.
    EXPECT_EQ(held->descriptor(), nullptr);
    std::uint32_t code = 0;
    EXPECT_EQ(held->getParentDevice(code), nullptr);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(held->getDriverPriority(), 0u);
    EXPECT_EQ(held->getSerialNumber(), "");
    EXPECT_TRUE(heldParent.expired());
    // Shows that held was the last owner: the rebuilt tree keeps no hidden reference to the old
    // node.
    const std::weak_ptr<CTarget> last = held;
    held.reset();
    EXPECT_TRUE(last.expired());
    EXPECT_EQ(scsiTargets(), 3u);  // the new tree
  });
}

TEST_F(MachineCopy, IdentifyRunsOnEveryTargetWhenAsked) {
  platform::ScopedDeviceSources sources({std::make_shared<platform::SysfsDeviceSource>(root_)});
  onThread([&] {
    // The counter is static and shared between tests, so it is zeroed before the first populate.
    devtest::TestTarget::identified = 0;
    ASSERT_EQ(GetRootBridge()->populate(0, false, std::nullopt), 0u);
    EXPECT_EQ(devtest::TestTarget::identified, 0);
    ASSERT_EQ(GetRootBridge()->populate(0, true, std::nullopt), 0u);
    EXPECT_EQ(devtest::TestTarget::identified, 4);  // three SCSI disks and the SATA disk
  });
}

TEST(Population, WithoutADescriptorTheAnswerIs8AnEmptyMachineIsNoError) {
  CBridgePopulator orphan;
  EXPECT_EQ(orphan.populate(0, false, std::nullopt), 8u);
  platform::ScopedDeviceSources none({});
  std::thread([] {
    auto root = GetRootBridge();
    EXPECT_EQ(root->populate(0, false, std::nullopt), 0u);
    EXPECT_EQ(root->childCount(), 0u);
    CBridge::Targets targets;
    // A search that finds nothing answers 8, though populating the same empty machine is a
    // success.
    EXPECT_EQ(root->getSubtreeTargetsOfType(targets, TARGET_TYPE_SCSI_PASS_THROUGH), 8u);
  }).join();
}

}  // namespace
