/*
 * Exercises the tree of device descriptors: how nodes own and replace children, how discovery
 * fills the tree, and how descriptors and device objects are linked. Discovery runs against
 * scripted device sources or test bridge classes installed for one scope, so no hardware or driver
 * is needed. The test bridges take their answers from shared static values, which a test must put
 * back after changing them. Numeric results are the answer codes, with 0 for success.
 */
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "QyrDIF/tests/DeviceTestSupport.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CNativeBridge.h"

using namespace QyrDIF;

namespace {

// Counts its own destruction, so tests see which descriptors went.
class CountedDescriptor : public COSDeviceDescriptor {
 public:
  explicit CountedDescriptor(int& destroyed) : destroyed_(destroyed) {}
  ~CountedDescriptor() override { ++destroyed_; }

 private:
  // A reference, so the counter has to be declared before the descriptors that use it and outlive
  // them.
  int& destroyed_;
};

// Command sets belong to targets and the bridge API to bridges. Changing the kind clears whichever
// the new kind doesn't use; a plain device node loses both.
TEST(CDeviceDescriptor, SetNodeKindKeepsWhatTheKindUses) {
  COSDeviceDescriptor d;
  d.commandSets = {6};
  d.bridgeApi = 4;
  d.setNodeKind(NODE_KIND_TARGET);
  EXPECT_EQ(d.commandSets, std::vector<std::int32_t>{6});
  EXPECT_EQ(d.bridgeApi, 0);
  d.bridgeApi = 4;
  d.setNodeKind(NODE_KIND_BRIDGE);
  EXPECT_TRUE(d.commandSets.empty());
  EXPECT_EQ(d.bridgeApi, 4);
  d.commandSets = {7};
  d.setNodeKind(NODE_KIND_DEVICE);
  EXPECT_TRUE(d.commandSets.empty());
  EXPECT_EQ(d.bridgeApi, 0);
  EXPECT_TRUE(COSDeviceDescriptor().isProtected);
  EXPECT_EQ(COSDeviceDescriptor().queueDepth, 1);
}

// Answer 6 means an index out of range and 3 a null child. setChild replaces an existing place and
// never appends, so index 1 is refused while there is one child.
TEST(CDevDescModifier, ChildrenByIndexAndReplacement) {
  int destroyed = 0;
  COSDeviceDescriptor parent;
  parent.addChild(std::make_unique<CountedDescriptor>(destroyed));
  CDeviceDescriptor* child = nullptr;
  EXPECT_EQ(parent.getChild(0, child), 0u);
  EXPECT_NE(child, nullptr);
  EXPECT_EQ(parent.getChild(1, child), 6u);
  EXPECT_EQ(parent.getChildAt(1, child), 6u);
  EXPECT_EQ(parent.setChild(0, nullptr), 3u);
  EXPECT_EQ(parent.setChild(1, std::make_unique<COSDeviceDescriptor>()), 6u);
  // Neither refused call touched the child that was already there.
  EXPECT_EQ(destroyed, 0);
  // the replaced descriptor goes
  EXPECT_EQ(parent.setChild(0, std::make_unique<CountedDescriptor>(destroyed)), 0u);
  EXPECT_EQ(destroyed, 1);
  parent.clearChildren();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(parent.childCount(), 0u);
}

TEST(CDevDescModifier, CreateChildDescriptorByTypeAndCode) {
  struct Case {
    std::int32_t type, code;
    const std::type_info& cls;
    const char* name;
    std::int32_t api;
  };
  // Type and code choose the class together. Pairs without a special class, such as 11 with 1,
  // still succeed and give a plain descriptor with an empty name and API 0.
  const Case cases[] = {
      {11, 5, typeid(CNativeHbaDeviceDescriptor), "Ata Native HBA", 5},
      {11, 6, typeid(CNativeChannelDeviceDescriptor), "Ata Native Channel", 6},
      {11, 7, typeid(CNativeHbaDeviceDescriptor), "Scsi Native HBA", 7},
      {11, 8, typeid(CNativeChannelDeviceDescriptor), "Scsi Native Channel", 8},
      {11, 12, typeid(CNativeHbaDeviceDescriptor), "Native HBA", 12},
      {12, 9, typeid(CScsiTarnwellChannelDeviceDescriptor), "ScsiTarnwell Channel", 9},
      {12, 10, typeid(CScsiTarnwellHbaDeviceDescriptor), "ScsiTarnwell HBA", 10},
      {15, 14, typeid(CChannelDeviceDescriptor), "Vendor API Channel", 14},
      {11, 1, typeid(COSDeviceDescriptor), "", 0},
      {1, 4, typeid(COSDeviceDescriptor), "", 0},
      {15, 13, typeid(COSDeviceDescriptor), "", 0},
  };
  COSDeviceDescriptor parent;
  for (const Case& c : cases) {
    std::unique_ptr<CDeviceDescriptor> child;
    ASSERT_EQ(parent.createChildDescriptor(child, c.type, c.code), 0u);
    const CDeviceDescriptor& made = *child;
    // typeid on a reference to a polymorphic object yields its dynamic type, so this checks the
    // class really created.
    EXPECT_EQ(typeid(made), c.cls) << c.type << "," << c.code;
    EXPECT_EQ(child->name, c.name);
    EXPECT_EQ(child->bridgeApi, c.api);
    EXPECT_EQ(child->parent(), nullptr);  // unattached
  }
}

TEST(CDevDescModifier, ContainsEquivalentSearchesTheSubtreeByIdentity) {
  COSDeviceDescriptor root;
  auto child = std::make_unique<COSDeviceDescriptor>();
  auto grandchild = std::make_unique<COSDeviceDescriptor>();
  grandchild->name = "disk";
  grandchild->instanceId = "/sys/x";
  grandchild->devicePath = "/dev/sg0";
  grandchild->extraPropertyText = "sd";
  // The match is placed two levels down, so a search of direct children alone would miss it.
  child->addChild(std::move(grandchild));
  root.addChild(std::move(child));

  COSDeviceDescriptor probe;
  probe.name = "disk";
  probe.instanceId = "/sys/x";
  probe.devicePath = "/dev/sg0";
  probe.extraPropertyText = "sd";
  probe.modelText = "other";  // neither the model nor the address counts
  probe.targetId = 9;
  EXPECT_TRUE(root.containsEquivalent(&probe));
  probe.extraPropertyText = "st";
  EXPECT_FALSE(root.containsEquivalent(&probe));
  EXPECT_FALSE(root.containsEquivalent(nullptr));
  // the descriptor itself is not compared
  COSDeviceDescriptor self;
  EXPECT_FALSE(self.containsEquivalent(&self));
}

TEST(CDevDescModifier, DiscoverModes) {
  // An empty source list for this scope keeps the machine's own devices out of the result.
  platform::ScopedDeviceSources none({});
  COSDeviceDescriptor d;
  d.addChild(std::make_unique<COSDeviceDescriptor>());
  // Modes outside the accepted range answer 9 before the children are touched.
  EXPECT_EQ(d.discover(3, std::nullopt), 9u);
  EXPECT_EQ(d.discover(-1, std::nullopt), 9u);
  EXPECT_EQ(d.childCount(), 1u);  // kept
  EXPECT_EQ(d.discover(2, std::nullopt), 0u);
  EXPECT_EQ(d.childCount(), 1u);  // kept
  EXPECT_EQ(d.discover(0, std::nullopt), 0u);
  EXPECT_EQ(d.childCount(), 0u);  // rediscovered: nothing is installed
}

TEST(COSDeviceDescriptor, ADeviceNodeRediscoversInEveryMode) {
  auto source = std::make_shared<devtest::ScriptedSource>();
  // The host names its child by instance id, and the disk is a separate entry carrying the
  // interface path that the rules below look for.
  source->add("t:host", "host").children = {"t:disk"};
  source->add("t:disk", "disk", "sd", {{platform::DeviceGuid::DiskInterface, "/dev/sg0"}});
  platform::ScopedDeviceSources installed({source});
  COSDeviceDescriptor host;
  // Ties the descriptor to the scripted node "t:host"; discovery starts from there, and the class
  // and interface rules decide what the nodes it finds become.
  host.setDevInfoData({platform::DeviceGuid::ScsiAdapterClass, "t:host"});
  host.setClassRules({{platform::DeviceGuid::ScsiAdapterClass, NODE_KIND_BRIDGE, 1, 4, 1, platform::DeviceProperty::None, ""}});
  host.setInterfaceRules({{platform::DeviceGuid::DiskInterface, NODE_KIND_TARGET, 6, 1, 6, platform::DeviceProperty::None, ""}});
  // The count must stay at 1 through repeated runs: rediscovery replaces the list and doesn't add
  // to it.
  for (std::int32_t mode : {2, 2, 0}) {
    EXPECT_EQ(host.discover(mode, std::nullopt), 0u);
    ASSERT_EQ(host.childCount(), 1u);
    EXPECT_EQ(host.child(0)->devicePath, "/dev/sg0");
  }
  // a leaf answers 8 and is kept
  COSDeviceDescriptor& disk = static_cast<COSDeviceDescriptor&>(*host.child(0));
  EXPECT_EQ(disk.discover(0, std::nullopt), 8u);
}

TEST(CDevDescModifier, IdentifyAllReachesEveryTargetOfTheSubtree) {
  COSDeviceDescriptor root;
  // The counter is static and shared between tests, so it has to be reset first.
  devtest::TestTarget::identified = 0;
  for (int i = 0; i < 2; ++i) {
    auto bridge = std::make_unique<COSDeviceDescriptor>();
    bridge->setNodeKind(NODE_KIND_BRIDGE);
    auto target = std::make_unique<COSDeviceDescriptor>();
    target->setNodeKind(NODE_KIND_TARGET);
    target->setDevice(std::make_shared<devtest::TestTarget>(*target));
    bridge->addChild(std::move(target));
    // A target without a device object must be passed over without failing the whole walk: four
    // targets, two identified, answer 0.
    auto noObject = std::make_unique<COSDeviceDescriptor>();
    noObject->setNodeKind(NODE_KIND_TARGET);
    bridge->addChild(std::move(noObject));
    root.addChild(std::move(bridge));
  }
  EXPECT_EQ(root.identifyAll(), 0u);
  EXPECT_EQ(devtest::TestTarget::identified, 2);
}

TEST(CDeviceDescriptor, ANodeOutlivingItsDescriptorLosesTheLink) {
  auto d = std::make_unique<COSDeviceDescriptor>();
  d->setNodeKind(NODE_KIND_TARGET);
  // The test holds its own reference, so the node survives the descriptor. Its back pointer must
  // then be null and not point at freed memory.
  auto target = std::make_shared<devtest::TestTarget>(*d);
  d->setDevice(target);
  EXPECT_EQ(target->descriptor(), d.get());
  d.reset();
  EXPECT_EQ(target->descriptor(), nullptr);
}

TEST(CDeviceDescriptor, ANodeNoBridgeCollectedGoesWithItsDescriptor) {
  auto d = std::make_unique<COSDeviceDescriptor>();
  d->setNodeKind(NODE_KIND_TARGET);
  d->setDevice(std::make_shared<devtest::TestTarget>(*d));  // as discovery makes a tester's node
  // A weak reference doesn't keep the node alive, so its expiry proves that the descriptor held
  // the last owning one.
  const std::weak_ptr<CDevice> node = d->device();
  d.reset();
  EXPECT_TRUE(node.expired());
}

// ---- the maker's adapter descriptors --------------------------------------------------

struct NativeAnswers {
  // Static because the factory functions create the bridge objects during discovery, leaving the
  // tests no instance to configure beforehand.
  static inline std::uint32_t channels = 2;
  static inline std::uint32_t targets = 3;
  static inline std::int32_t reportedApi = BRIDGE_API_ATA_NATIVE_HBA;
  static inline std::uint32_t depthCode = 0;
  static inline int made = 0;
};

class TestNativeHba : public CNativeHba {
 public:
  explicit TestNativeHba(CDeviceDescriptor* d) : CNativeHba(d) { ++NativeAnswers::made; }
  std::uint32_t open(std::uint32_t) override { return 0; }  // no driver behind it
  // The adapter's answer here replaces the API that its descriptor was constructed with.
  std::int32_t getBridgeApi() override { return NativeAnswers::reportedApi; }
  std::uint32_t queryHba(std::uint32_t& count) override {
    count = NativeAnswers::channels;
    return 0;
  }
};

class TestNativeChannel : public CNativeChannel {
 public:
  using CNativeChannel::CNativeChannel;
  std::uint32_t open(std::uint32_t) override { return 0; }
  std::uint32_t queryChannel(std::uint32_t& count) override {
    count = NativeAnswers::targets;
    return 0;
  }
  // Writes 31 even when it reports a failure, so a caller that ignores the code would take over
  // the wrong depth.
  std::uint32_t getQueueDepth(std::int32_t& depth) override {
    depth = 31;
    return NativeAnswers::depthCode;
  }
};

// Differs from the native channel in leaving open and the queue depth to the base class; discovery
// needs just the target count from it.
class TestVendorChannel : public CChannel {
 public:
  using CChannel::CChannel;
  std::uint32_t queryChannel(std::uint32_t& count) override {
    count = NativeAnswers::targets;
    return 0;
  }
};

// Factory functions matching the row's function pointer; each hands the new bridge the descriptor
// it is made for.
std::shared_ptr<CBridge> makeHba(CDeviceDescriptor& d) { return std::make_shared<TestNativeHba>(&d); }
std::shared_ptr<CBridge> makeChannel(CDeviceDescriptor& d) { return std::make_shared<TestNativeChannel>(&d); }
std::shared_ptr<CBridge> makeVendorChannel(CDeviceDescriptor& d) { return std::make_shared<TestVendorChannel>(&d); }

const FactoryRows& nativeRows() {
  // Both tables are static, so the reference returned here stays valid for as long as a scope has
  // the rows installed.
  static const BridgeFactoryRow bridges[] = {
      {BRIDGE_API_NATIVE_HBA, 0, &makeHba},           {BRIDGE_API_ATA_NATIVE_HBA, 0, &makeHba},
      {BRIDGE_API_SCSI_NATIVE_HBA, 0, &makeHba},      {BRIDGE_API_ATA_NATIVE_CHANNEL, 0, &makeChannel},
      {BRIDGE_API_SCSI_NATIVE_CHANNEL, 0, &makeChannel}, {BRIDGE_API_SCSI_VENDOR_API_CHANNEL, 15, &makeVendorChannel},
  };
  static const FactoryRows rows{bridges, {}};
  return rows;
}

TEST(AdapterDescriptors, ANativeAdapterTakesItsKindAndListsItsChannelsAndTargets) {
  ScopedFactoryRows rows(nativeRows());
  NativeAnswers::reportedApi = BRIDGE_API_ATA_NATIVE_HBA;
  NativeAnswers::made = 0;
  // Starts as the general native kind; discovery asks the adapter and narrows it to ATA, which
  // then decides the channel class's API and the targets' command set.
  CNativeHbaDeviceDescriptor hba("Native HBA", BRIDGE_API_NATIVE_HBA);
  ASSERT_EQ(hba.discover(1, std::nullopt), 0u);
  EXPECT_EQ(hba.bridgeApi, BRIDGE_API_ATA_NATIVE_HBA);
  EXPECT_EQ(hba.device(), nullptr);  // the adapter's object was made for the call only
  ASSERT_EQ(hba.childCount(), 2u);
  // The second channel is examined because its path id of 1 can't be mistaken for a default of 0.
  const CDeviceDescriptor& channel = *hba.child(1);
  EXPECT_EQ(typeid(channel), typeid(CNativeChannelDeviceDescriptor));
  EXPECT_EQ(channel.pathId, 1u);
  EXPECT_EQ(channel.queueDepth, 31);
  ASSERT_EQ(channel.childCount(), 3u);
  const CDeviceDescriptor& target = *channel.child(2);
  EXPECT_EQ(target.nodeKind(), NODE_KIND_TARGET);
  EXPECT_EQ(target.targetType, TARGET_TYPE_NATIVE);
  // The target takes the path id from its channel and its target id from its own index, here 1 and
  // 2.
  EXPECT_EQ(target.pathId, 1u);
  EXPECT_EQ(target.targetId, 2u);
  EXPECT_EQ(target.commandSets, std::vector<std::int32_t>{COMMAND_SET_ATA});

  // mode 0 lists the channels without asking them
  ASSERT_EQ(hba.discover(0, std::nullopt), 0u);
  EXPECT_EQ(hba.child(0)->childCount(), 0u);

  // a channel without depth answers 1; no targets: 9
  NativeAnswers::depthCode = 9;
  CNativeChannelDeviceDescriptor scsiChannel("Scsi Native Channel", BRIDGE_API_SCSI_NATIVE_CHANNEL);
  EXPECT_EQ(scsiChannel.discover(2, std::nullopt), 0u);
  // The test channel did write 31, but with code 9, so the value is discarded and 1 is used.
  EXPECT_EQ(scsiChannel.queueDepth, 1);
  EXPECT_EQ(scsiChannel.child(0)->commandSets, std::vector<std::int32_t>{COMMAND_SET_SCSI});
  NativeAnswers::targets = 0;
  EXPECT_EQ(scsiChannel.discover(2, std::nullopt), 9u);
  // Puts the shared answers back, since later tests count on three targets.
  NativeAnswers::targets = 3;
  NativeAnswers::depthCode = 0;
}

// Both kinds learn the number of their children by asking a bridge object, so without a factory
// row there is nothing to list.
TEST(AdapterDescriptors, WithoutAnObjectTheAdapterAnswers9) {
  CNativeHbaDeviceDescriptor hba("Ata Native HBA", BRIDGE_API_ATA_NATIVE_HBA);  // the program's rows: none yet
  EXPECT_EQ(hba.discover(0, std::nullopt), 9u);
  CChannelDeviceDescriptor vendor("Vendor API Channel", BRIDGE_API_SCSI_VENDOR_API_CHANNEL, 15);
  EXPECT_EQ(vendor.discover(0, std::nullopt), 9u);
}

// The shape is fixed, so no factory rows are installed and no object is asked. Running modes 1 and
// 2 in turn also shows that the channel isn't added twice.
TEST(AdapterDescriptors, ATarnwellAdapterHasOneChannelWithOneTarget) {
  CScsiTarnwellHbaDeviceDescriptor hba;
  for (std::int32_t mode : {1, 2}) {
    ASSERT_EQ(hba.discover(mode, std::nullopt), 0u);
    ASSERT_EQ(hba.childCount(), 1u);
    const CDeviceDescriptor& channel = *hba.child(0);
    EXPECT_EQ(channel.bridgeApi, BRIDGE_API_SCSI_TARNWELL_CHANNEL);
    ASSERT_EQ(channel.childCount(), 1u);
    EXPECT_EQ(channel.child(0)->targetType, TARGET_TYPE_TARNWELL);
    EXPECT_EQ(channel.child(0)->commandSets, std::vector<std::int32_t>{COMMAND_SET_SCSI});
  }
  // Mode 0 lists the channel but doesn't go down to its target.
  EXPECT_EQ(hba.discover(0, std::nullopt), 0u);
  EXPECT_EQ(hba.child(0)->childCount(), 0u);
  EXPECT_EQ(hba.discover(4, std::nullopt), 9u);
}

TEST(AdapterDescriptors, AVendorChannelListsFusionTargets) {
  ScopedFactoryRows rows(nativeRows());
  CChannelDeviceDescriptor channel("Vendor API Channel", BRIDGE_API_SCSI_VENDOR_API_CHANNEL, 15);
  // Set by hand, as no adapter above assigns it; the targets must inherit 4.
  channel.pathId = 4;
  // Mode 0 is enough here, because the targets are the channel's direct children.
  ASSERT_EQ(channel.discover(0, std::nullopt), 0u);
  ASSERT_EQ(channel.childCount(), 3u);
  EXPECT_EQ(channel.child(1)->targetType, 15);
  EXPECT_EQ(channel.child(1)->pathId, 4u);
  EXPECT_EQ(channel.child(1)->targetId, 1u);
  EXPECT_EQ(channel.child(1)->commandSets, std::vector<std::int32_t>{COMMAND_SET_SCSI});
}

}  // namespace
