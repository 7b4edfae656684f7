/*
 * Checks the descriptor tree that discovery builds from a chosen set of device sources. Each test
 * installs its sources through ScopedDeviceSources first, because the tree is built from whatever
 * sources are in force at that moment. The sources are sysfs fixture directories, a lab model
 * parsed from JSON, or hand-made nodes. Most tests then populate the root of a fresh thread and
 * compare its text dump with a golden file or search it for fragments. One test runs a single rule
 * on a parent of its own, and the last one builds two trees at once.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "QyrDIF/tests/DeviceTestSupport.h"
#include "QyrDIF/CDeviceDiscovery.h"
#include "QyrDIF/COSDeviceDescriptorEnum.h"
#include "QyrDIF/RootDevice.h"
#include "platform/SysfsDeviceSource.h"
#include "sim/LabDeviceSource.h"
#include "sim/LabReader.h"

namespace fs = std::filesystem;
using namespace QyrDIF;
using platform::DeviceGuid;

namespace {

const fs::path kFixtures = ZKV_PLATFORM_FIXTURES;
const fs::path kGolden = ZKV_QYRDIF_GOLDEN;

// Parses the JSON into a model held as const and shared with the source. A parse error is reported
// with its place and problem, so a slip in a test's JSON is told apart from a discovery failure.
std::shared_ptr<sim::LabDeviceSource> labSource(const std::string& text) {
  sim::LabReadResult result = sim::readLabText(text, "lab.json", fs::temp_directory_path());
  EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  return std::make_shared<sim::LabDeviceSource>(std::make_shared<const sim::LabModel>(std::move(*result.lab)));
}

// Populates the calling thread's root (a fresh thread per tree keeps the tests apart).
std::string populatedTree(std::int32_t mode = 0, const ApiFilter& filter = std::nullopt, std::uint32_t* answer = nullptr) {
  std::string dump;
  // Joining at once keeps the captured locals alive while the lambda uses them, and makes dump and
  // answer visible to the caller.
  std::thread([&] {
    // Must be in place before populate: pass-through and raw-CDB targets then become TestTargets,
    // whose open never touches the device paths the sources name.
    ScopedFactoryRows rows(devtest::passThroughTestRows());
    const std::uint32_t code = GetRootBridge()->populate(mode, false, filter);
    if (answer != nullptr) *answer = code;
    // Taken on the building thread, since GetRootDeviceDescriptor hands each thread its own root;
    // the caller's root would be a different tree.
    dump = devtest::dumpTree(*GetRootDeviceDescriptor());
  }).join();
  return dump;
}

TEST(DeviceDiscovery, TheMachinesSysfsTree) {
  platform::ScopedDeviceSources sources({std::make_shared<platform::SysfsDeviceSource>(kFixtures / "machine")});
  // Starts at 99 so that the later 0 can only have come from populate.
  std::uint32_t answer = 99;
  const std::string tree = populatedTree(0, std::nullopt, &answer);
  EXPECT_EQ(answer, 0u);
  EXPECT_TRUE(devtest::matchesGolden(tree, kGolden / "machine_tree.txt")) << tree;
}

TEST(DeviceDiscovery, TheLabsTreeComesFirst) {
  // The model mixes adapter kinds with edge cases: a drive in use, a drive attached as raw_cdb, a
  // gap in the target numbers (0, 1, 4) and channels without drives.
  auto lab = labSource(R"({"zkv_lab": 1, "adapters": [
      {"kind": "scsi", "name": "Simulated SAS HBA", "pci": "0000:03:00.0", "drives": [
        {"type": "scsi", "target": 0, "product": "SIM SAS 2TB", "blocks": 100},
        {"type": "scsi", "target": 1, "product": "SIM BOOT", "in_use": true, "blocks": 100},
        {"type": "scsi", "target": 4, "attach": "raw_cdb", "product": "SIM RAW", "blocks": 1024}]},
      {"kind": "ata", "name": "Simulated AHCI Controller", "pci": "0000:00:1f.2", "channels": [
        {"drives": [{"type": "ata", "product": "SIM SATA 500", "blocks": 976773168}]}, {"drives": []}]},
      {"kind": "lsi", "name": "Simulated LSI", "volumes": [{"disks": [{"type": "scsi", "blocks": 8}]}]},
      {"kind": "tarnwell", "drives": [{"type": "scsi", "blocks": 8}]},
      {"kind": "native", "bus": "ata", "channels": [{}]},
      {"kind": "tester", "drives": [{"type": "scsi", "blocks": 8}]}]})");
  // The order of this list matters: the golden file expects the lab's nodes ahead of the
  // machine's.
  platform::ScopedDeviceSources sources({lab, std::make_shared<platform::SysfsDeviceSource>(kFixtures / "machine")});
  std::uint32_t answer = 99;
  const std::string tree = populatedTree(0, std::nullopt, &answer);
  EXPECT_EQ(answer, 0u);
  EXPECT_TRUE(devtest::matchesGolden(tree, kGolden / "lab_tree.txt")) << tree;
}

TEST(DeviceDiscovery, WithoutASCSIHostThereIsNoVirtualSCSIHBA) {
  platform::ScopedDeviceSources sources({std::make_shared<platform::SysfsDeviceSource>(kFixtures / "ata_only")});
  const std::string tree = populatedTree();
  EXPECT_EQ(tree.find("Virtual SCSI HBA"), std::string::npos) << tree;
  // Shows that the tree was populated, so the missing virtual HBA is not just the result of an
  // empty dump.
  EXPECT_NE(tree.find("ahci 0000:00:1f.2"), std::string::npos) << tree;
}

TEST(DeviceDiscovery, TheApiFilterRunsOnlyItsRules) {
  platform::ScopedDeviceSources sources({std::make_shared<platform::SysfsDeviceSource>(kFixtures / "machine")});
  const std::string ataOnly = populatedTree(0, std::vector<std::int32_t>{BRIDGE_API_ATA_PASS_THROUGH});
  EXPECT_EQ(ataOnly.find("Virtual"), std::string::npos) << ataOnly;
  EXPECT_NE(ataOnly.find("ahci 0000:00:1f.2"), std::string::npos) << ataOnly;
  std::uint32_t answer = 99;
  const std::string testerOnly = populatedTree(0, std::vector<std::int32_t>{BRIDGE_API_SCSI_VOKHAL_ZOV}, &answer);
  // No node matches this rule, so the root line is all there is. Finding nothing still counts as
  // success, hence the answer 0 below.
  EXPECT_EQ(testerOnly, "Root Bridge | bridge 2 type 0 | 0:0:0:0 | node 0:0:0:0\n");
  EXPECT_EQ(answer, 0u);
}

// Hand-made records: SCSI adapters with and without "lsi" in their service.
TEST(DeviceDiscovery, TheLsiRuleKeepsOnlyServicesWithLowerCaseLsi) {
  auto source = std::make_shared<devtest::ScriptedSource>();
  // All three share one class, so only the service text can separate them.
  source->classes[DeviceGuid::ScsiAdapterClass] = {"t:a", "t:b", "t:c"};
  source->add("t:a", "Adapter A", "lsi_sas");
  source->add("t:b", "Adapter B", "LSI_SAS");
  source->add("t:c", "Adapter C", "mpt3sas");
  platform::ScopedDeviceSources sources({source});

  COSDeviceDescriptorEnum enumerator;
  std::vector<DiscoveryRecord> classRecords, interfaceRecords;
  // The rule is picked by position: if adapterRules() is reordered, this index has to follow.
  rulesToRecords(adapterRules()[1], classRecords, interfaceRecords);
  enumerator.setClassRecords(classRecords);
  enumerator.setInterfaceRecords(interfaceRecords);
  // What the rule itself keeps: the vendor channels' own discovery needs their
  // driver, so the rule is run on a parent that takes the descriptors as found.
  struct Keeper : CDevDescModifier {
    // Accepts each node by handing out an empty descriptor for the enumerator to fill; both
    // numbers are ignored.
    std::uint32_t createChildDescriptor(std::unique_ptr<CDeviceDescriptor>& out, std::int32_t, std::int32_t) override {
      out = std::make_unique<COSDeviceDescriptor>();
      return 0;
    }
  } parent;
  ASSERT_EQ(enumerator.run(parent), 0);
  // One of three is left: "LSI_SAS" fails on case, and "mpt3sas" does not contain the text at all.
  ASSERT_EQ(parent.childCount(), 1u);
  EXPECT_EQ(parent.child(0)->name, "Adapter A");
  EXPECT_EQ(parent.child(0)->extraPropertyText, "lsi_sas");
  EXPECT_EQ(parent.child(0)->bridgeApi, BRIDGE_API_SCSI_VENDOR_API_CHANNEL);
  EXPECT_EQ(parent.child(0)->targetType, TARGET_TYPE_LSI_FUSION_MPI);
}

TEST(DeviceDiscovery, ANodeReachedTwiceIsListedOnce) {
  // A channel that is both its controller's child and a controller of the class.
  auto source = std::make_shared<devtest::ScriptedSource>();
  // t:chan is listed here and again as a child of t:ctrl, so discovery meets it by two routes.
  source->classes[DeviceGuid::HardDiskControllerClass] = {"t:ctrl", "t:chan"};
  source->add("t:ctrl", "Controller").children = {"t:chan"};
  source->add("t:chan", "Channel").children = {"t:disk"};
  // The description stays empty and a friendly name is set instead; the expected dump shows that
  // name.
  source->add("t:disk", "", "sd", {{DeviceGuid::DiskInterface, "/dev/sg9"}}).info.friendlyName = "ATA DISK";
  platform::ScopedDeviceSources sources({source});
  const std::string tree = populatedTree();
  // Compares the whole dump, so a second Channel line at the upper level would fail the test.
  // Channel appears just once, nested below Controller.
  EXPECT_EQ(tree,
            "Root Bridge | bridge 2 type 0 | 0:0:0:0 | node 0:0:0:0\n"
            "  Controller | bridge 3 type 1 | 0:0:0:0 | t:ctrl | node 0:0:0:0\n"
            "    Channel | bridge 3 type 1 | 0:0:0:0 | t:chan | node 0:0:0:0\n"
            "      ATA DISK | target set 7 type 2 | 0:0:0:0 | t:disk | path /dev/sg9 | node 0:0:0:0\n");
}

TEST(DeviceDiscovery, InterfaceRecordsInListOrderThenTheClassRecord) {
  // A node exposing both interfaces of the list is described by the earlier record.
  auto source = std::make_shared<devtest::ScriptedSource>();
  source->classes[DeviceGuid::ScsiAdapterClass] = {"t:host"};
  source->add("t:host", "Host").children = {"t:both", "t:none"};
  // The node lists its raw interface first, yet the dump must show type 6 with /dev/sg1. The order
  // of the rule's records decides, not the order of the node's interfaces.
  source->add("t:both", "Both", "sd",
              {{DeviceGuid::RawCdbInterface, "sim:raw"}, {DeviceGuid::DiskInterface, "/dev/sg1"}});
  source->add("t:none", "Enclosure");
  platform::ScopedDeviceSources sources({source});
  const std::string tree = populatedTree();
  EXPECT_NE(tree.find("Both | target set 6 type 6 | 0:0:0:0 | t:both | path /dev/sg1"), std::string::npos) << tree;
  // without an interface: a bridge of the rule's kind
  EXPECT_NE(tree.find("Enclosure | bridge 4 type 1"), std::string::npos) << tree;
}

TEST(DeviceDiscovery, ADeviceGoneBetweenReadsIsSkipped) {
  // The source forgets a disk as soon as its host's children were read.
  struct Vanishing : devtest::ScriptedSource {
    // The base call runs first, so the caller still receives t:gone in the list. Its node is then
    // erased, and a later describe answers kDeviceGone.
    int children(const std::string& id, std::vector<std::string>& out) override {
      const int code = ScriptedSource::children(id, out);
      if (id == "t:host") nodes.erase("t:gone");
      return code;
    }
  };
  auto source = std::make_shared<Vanishing>();
  source->classes[DeviceGuid::ScsiAdapterClass] = {"t:host"};
  source->add("t:host", "Host").children = {"t:gone", "t:kept"};
  source->add("t:gone", "Gone", "sd", {{DeviceGuid::DiskInterface, "/dev/sg1"}});
  source->add("t:kept", "Kept", "sd", {{DeviceGuid::DiskInterface, "/dev/sg2"}});
  platform::ScopedDeviceSources sources({source});
  const std::string tree = populatedTree();
  EXPECT_EQ(tree.find("Gone"), std::string::npos) << tree;
  // The sibling after the vanished disk must still be listed, so one failed read does not end the
  // walk.
  EXPECT_NE(tree.find("Kept | target set 6 type 6 | 0:0:0:0"), std::string::npos) << tree;
}

TEST(DeviceDiscovery, ASessionThreadAndTheGuiThreadEachBuildTheirOwnTree) {
  auto lab = labSource(R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 8}]}]})");
  platform::ScopedDeviceSources sources({lab, std::make_shared<platform::SysfsDeviceSource>(kFixtures / "machine")});
  std::shared_ptr<CTarget> sessionTarget, guiTarget;
  std::string sessionTree, guiTree;
  // Returns void because the ASSERT macros need it. A fatal failure leaves only this lambda, with
  // target null or dump empty for the checks after the joins.
  auto build = [](std::shared_ptr<CTarget>& target, std::string& dump) {
    ScopedFactoryRows rows(devtest::passThroughTestRows());
    auto root = GetRootBridge();
    ASSERT_EQ(root->populate(0, true, std::nullopt), 0u);
    CBridge::Targets targets;
    ASSERT_EQ(root->getSubtreeTargetsOfType(targets, TARGET_TYPE_SCSI_PASS_THROUGH), 0u);
    ASSERT_FALSE(targets.empty());
    target = targets.front();
    dump = devtest::dumpTree(*GetRootDeviceDescriptor());
  };
  // Both threads run together on the same shared sources, while each installs its own rows and
  // fills its own root.
  std::thread session([&] { build(sessionTarget, sessionTree); });
  std::thread gui([&] { build(guiTarget, guiTree); });
  session.join();
  gui.join();
  // Equal text with different objects: the trees match in content but share no node. Both targets
  // are still held here, so different addresses do mean different objects.
  EXPECT_EQ(sessionTree, guiTree);
  EXPECT_NE(sessionTarget, guiTarget);
  EXPECT_NE(sessionTarget->descriptor(), guiTarget->descriptor());
}

}  // namespace
