/*
 * Tests the nodes behind the descriptors: how devices map transport answers, what targets take
 * from their descriptor, the root kept per thread, bridge lookups with their sorting, and the
 * factory that turns descriptors into nodes. No device source is involved; descriptors and nodes
 * are linked by hand, or built by the factory from hand-made descriptors. Many checks pin numeric
 * answer codes, so a changed code in the library shows up here. TestTarget::openAnswer is shared
 * by the whole process, so a test that changes it must set it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "QyrDIF/tests/DeviceTestSupport.h"
#include "QyrDIF/CDevObjectFactory.h"
#include "QyrDIF/RootDevice.h"

using namespace QyrDIF;
using devtest::TestTarget;

namespace {

// A transport that answers what the test sets.
class ScriptedTransport : public CTransport {
 public:
  // Both answers are read at the time of the call, so a test can change them between calls on the
  // same device.
  std::uint32_t openAnswer = 0;
  std::uint32_t closeAnswer = 0;
  std::uint32_t open(std::uint32_t) override { return openAnswer; }
  std::uint32_t close() override { return closeAnswer; }
  std::uint32_t submit(DriverIoBlock&) override { return 0; }
  // The block calls are inert; the tests here only open and close.
  DriverIoBlock* acquireBlock() override { return nullptr; }
  void releaseBlock(DriverIoBlock*) override {}
  void addContexts(std::vector<DriverIoBlock*>& blocks, std::uint32_t) override { blocks.clear(); }
};

class DeviceWithTransport : public CDevice {
 public:
  // The device owns the transport and the caller gets a plain pointer for scripting it, valid only
  // while the device lives. The pointer has to be taken before the move empties the unique_ptr.
  explicit DeviceWithTransport(ScriptedTransport*& out) {
    auto transport = std::make_unique<ScriptedTransport>();
    out = transport.get();
    setTransport(std::move(transport));
  }
};

TEST(CDevice, OpenAndCloseMapTheTransportsAnswers) {
  CDevice bare;
  // Without a transport the two calls differ: open succeeds with 0, while close answers 10.
  EXPECT_EQ(bare.open(0), 0u);
  EXPECT_EQ(bare.close(), 10u);

  ScriptedTransport* transport = nullptr;
  DeviceWithTransport device(transport);
  // Pairs of transport answer and expected device answer; a transport answer of 3, for instance,
  // must come out as 1. The answers 8, 1 and 13 come out as 0, so a nonzero transport answer is
  // not always a failed open.
  const std::pair<std::uint32_t, std::uint32_t> opens[] = {{0, 0}, {3, 1}, {4, 2}, {5, 3}, {8, 0},
                                                           {9, 7}, {15, 10}, {1, 0}, {13, 0}};
  for (const auto& [given, answer] : opens) {
    transport->openAnswer = given;
    EXPECT_EQ(device.open(1), answer) << given;
  }
  // Close has a mapping of its own: 6 becomes 4, and both 15 and 2 become 10.
  const std::pair<std::uint32_t, std::uint32_t> closes[] = {{0, 0}, {6, 4}, {15, 10}, {2, 10}};
  for (const auto& [given, answer] : closes) {
    transport->closeAnswer = given;
    EXPECT_EQ(device.close(), answer) << given;
  }
}

TEST(CDevice, TimeoutAndParent) {
  CDevice device;
  EXPECT_EQ(device.getTimeout(), 15u);
  // Setting 0 leaves the default of 15 in force.
  device.setTimeout(0);
  EXPECT_EQ(device.getTimeout(), 15u);
  device.setTimeout(30);
  EXPECT_EQ(device.getTimeout(), 30u);
  std::uint32_t code = 0;
  // A device without a descriptor has no parent: the result is null and the code 5.
  EXPECT_EQ(device.getParentDevice(code), nullptr);
  EXPECT_EQ(code, 5u);
  // Filled with nonzero values so that the zero sum below proves the record is cleared even though
  // the call answers 8.
  ChannelModeRecord modes{1, 2, 3, 4};
  EXPECT_EQ(device.getChannelTransferModes(modes, 0), 8u);
  EXPECT_EQ(modes.pioMode + modes.mwdmaMode + modes.udmaMode + modes.sataSpeed, 0u);
}

TEST(CTarget, TakesItsDescriptorsAddressModelAndProtection) {
  COSDeviceDescriptor parent;
  parent.setNodeKind(NODE_KIND_BRIDGE);
  // The parent descriptor needs a node of its own, because getParentDevice answers the device
  // attached to it.
  parent.setDevice(std::make_shared<CBridgePopulator>());
  COSDeviceDescriptor d;
  d.setParent(&parent);
  d.portNumber = 1;
  d.pathId = 2;
  d.targetId = 3;
  d.lun = 4;
  d.modelText = "TESTER DRIVE";
  TestTarget protectedTarget(d);
  EXPECT_EQ(protectedTarget.nodeKind(), NODE_KIND_TARGET);
  // Folds the four address parts into one number, 1*1000 + 2*100 + 3*10 + 4 = 1234, so two swapped
  // fields would change the sum.
  EXPECT_EQ(protectedTarget.portNumber() * 1000 + protectedTarget.pathId() * 100 + protectedTarget.targetId() * 10 +
                protectedTarget.lun(),
            1234u);
  EXPECT_EQ(protectedTarget.modelText(), "TESTER DRIVE");
  // The descriptor was given no block size, so 512 is the default.
  EXPECT_EQ(protectedTarget.blockSize(), 512u);
  // A descriptor is protected unless told otherwise. setAllowWrites then opens the way for writes
  // on this target without changing the descriptor.
  EXPECT_FALSE(protectedTarget.safeToWrite());
  EXPECT_FALSE(protectedTarget.writesPermitted());
  protectedTarget.setAllowWrites(true);
  EXPECT_TRUE(protectedTarget.writesPermitted());
  // Starts at 1 so that the 0 below must have been written by the call.
  std::uint32_t code = 1;
  EXPECT_EQ(protectedTarget.getParentDevice(code), parent.device());
  EXPECT_EQ(code, 0u);

  d.isProtected = false;  // as a tester drive's descriptor
  TestTarget tester(d);
  EXPECT_TRUE(tester.safeToWrite());
  EXPECT_EQ(tester.getChannelProperty(), 0u);  // no native channel above
}

TEST(RootDevice, OnePerThreadAlwaysNamedRootBridge) {
  COSDeviceDescriptor* root = GetRootDeviceDescriptor();
  ASSERT_NE(root, nullptr);
  // Spoils two fields on purpose: the next call must return the same descriptor with its name and
  // API set back.
  root->name = "renamed";
  root->bridgeApi = 9;
  COSDeviceDescriptor* again = GetRootDeviceDescriptor();
  EXPECT_EQ(again, root);
  EXPECT_EQ(again->name, "Root Bridge");
  EXPECT_EQ(again->bridgeApi, BRIDGE_API_ROOT);
  EXPECT_EQ(again->nodeKind(), NODE_KIND_BRIDGE);
  const std::shared_ptr<CBridgePopulator> bridge = GetRootBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->getBridgeApi(), BRIDGE_API_ROOT);
  EXPECT_EQ(bridge->descriptor(), root);
  EXPECT_EQ(GetRootBridge(), bridge);

  COSDeviceDescriptor* other = nullptr;
  std::shared_ptr<CBridgePopulator> otherBridge;
  std::thread([&] {
    // The other thread's root is only compared by address after the thread has ended, never read.
    other = GetRootDeviceDescriptor();
    otherBridge = GetRootBridge();
  }).join();
  EXPECT_NE(other, root);
  EXPECT_NE(otherBridge, bridge);
}

// The flag belongs to the process and is never cleared: the check runs in a process
// of its own, so that repeated runs (--gtest_repeat) and the other tests of this
// process start with it clear.
TEST(RootDevice, TheShutdownFlagStaysSet) {
  // The threadsafe style starts the test program anew for the child instead of continuing from a
  // fork, so the child begins with fresh static state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if the flag was clear at first, set after one call and still set
  // after a second. std::_Exit ends it without running static destructors or exit handlers.
  EXPECT_EXIT(
      {
        const bool clearAtStart = !DeviceShutdownFlag();
        SetDeviceShutdownFlag();
        const bool setOnce = DeviceShutdownFlag();
        SetDeviceShutdownFlag();
        std::_Exit(clearAtStart && setOnce && DeviceShutdownFlag() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // The flag was set in the child process only, so this process must still see it clear.
  EXPECT_FALSE(DeviceShutdownFlag());
}

// ---- bridges ------------------------------------------------------------------------

// A bridge whose priority the test sets; it counts the reads of its priority.
class PriorityBridge : public CBridgePopulator {
 public:
  PriorityBridge(CDeviceDescriptor* d, std::uint32_t priority, std::int32_t api) : CBridgePopulator(d) {
    driverPriority_ = priority;
    bridgeApi_ = api;
  }
  // Counting the reads lets the sorting test prove that a key is fetched once per bridge, not once
  // per comparison.
  std::uint32_t getDriverPriority() override {
    ++reads;
    return driverPriority_;
  }
  // Appends straight to the child list without the factory, so the caller has to link the
  // descriptors itself.
  void addTarget(std::shared_ptr<CTarget> target) { childTargets_.push_back(std::move(target)); }
  void addBridge(std::shared_ptr<CBridge> bridge) { childBridges_.push_back(std::move(bridge)); }
  int reads = 0;
};

// A small tree built by hand: a root with bridges of given priorities, each with
// targets of given types.
struct HandTree {
  COSDeviceDescriptor rootDescriptor;
  std::shared_ptr<PriorityBridge> root;
  // Owned through unique_ptr so that the descriptors stay at their addresses when the vector
  // grows; nodes and child descriptors point at them.
  std::vector<std::unique_ptr<COSDeviceDescriptor>> descriptors;
  std::vector<std::shared_ptr<PriorityBridge>> bridges;

  HandTree() {
    rootDescriptor.setNodeKind(NODE_KIND_BRIDGE);
    rootDescriptor.bridgeApi = BRIDGE_API_ROOT;
    root = std::make_shared<PriorityBridge>(&rootDescriptor, 0, BRIDGE_API_ROOT);
    rootDescriptor.setDevice(root);
  }
  // Adds a bridge directly below the root. The returned reference stays valid as long as the tree,
  // since the root and the bridges list both share ownership.
  PriorityBridge& bridge(std::uint32_t priority, std::int32_t api = BRIDGE_API_SCSI_PASS_THROUGH) {
    auto d = std::make_unique<COSDeviceDescriptor>();
    d->setParent(&rootDescriptor);
    auto b = std::make_shared<PriorityBridge>(d.get(), priority, api);
    d->setDevice(b);
    root->addBridge(b);
    bridges.push_back(b);
    descriptors.push_back(std::move(d));
    return *b;
  }
  std::shared_ptr<CTarget> target(PriorityBridge& parent, std::int32_t type, std::uint32_t id) {
    auto d = std::make_unique<COSDeviceDescriptor>();
    d->setParent(parent.descriptor());
    d->setNodeKind(NODE_KIND_TARGET);
    // Type and id must be set before the TestTarget is constructed, because its constructors read
    // them from the descriptor.
    d->targetType = type;
    d->targetId = id;
    auto t = std::make_shared<TestTarget>(*d);
    d->setDevice(t);
    parent.addTarget(t);
    descriptors.push_back(std::move(d));
    return t;
  }
};

TEST(CBridge, LookupsAnswerTheirCodes) {
  HandTree tree;
  PriorityBridge& empty = tree.bridge(0);
  std::shared_ptr<CTarget> target;
  // An empty bridge answers by what was asked for: 6 for targets, 7 for child bridges and 8 for a
  // search of the whole subtree.
  EXPECT_EQ(empty.getTargetByIndex(0, target), 6u);
  CBridge::Targets targets;
  EXPECT_EQ(empty.getTargets(targets), 6u);
  CBridge::Bridges bridges;
  EXPECT_EQ(empty.getChildBridges(bridges), 7u);
  CBridge::Devices all;
  EXPECT_EQ(empty.getAllDevices(all), 8u);
  EXPECT_EQ(empty.getSubtreeTargetsOfType(targets, 6), 8u);

  PriorityBridge& one = tree.bridge(0);
  tree.target(one, 6, 0);
  EXPECT_EQ(one.getTargetByIndex(0, target), 0u);
  // An index past the end answers 11 and also resets the output, which still held the target from
  // the call before.
  EXPECT_EQ(one.getTargetByIndex(1, target), 11u);
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(one.getTargetOfTypeByIndex(0, target, 7), 6u);
  EXPECT_EQ(one.getSubtreeTargetsOfType(targets, 7), 0u);  // a populated bridge without a match
  EXPECT_TRUE(targets.empty());
  std::shared_ptr<CBridge> bridge;
  // The root has two bridges, so index 2 is the first one past the end.
  EXPECT_EQ(tree.root->getChildBridgeByIndex(2, bridge), 11u);
  // When no child has the requested API, the answer is 7, the same as for a bridge without child
  // bridges.
  EXPECT_EQ(tree.root->getChildBridgeOfApiByIndex(0, bridge, BRIDGE_API_ATA_PASS_THROUGH), 7u);
  EXPECT_EQ(tree.root->childCount(), 2u);

  std::string name;
  EXPECT_EQ(one.getName(name), 0u);
  EXPECT_EQ(name, "Unknown");
  std::int32_t api = 0;
  // Nonzero starting values, here and in the modes record, show that getInfo overwrites them.
  std::uint32_t transfer = 9;
  ChannelModeRecord modes{1, 1, 1, 1};
  EXPECT_TRUE(one.getInfo(name, api, transfer, modes));
  EXPECT_EQ(name, "Bridge");
  EXPECT_EQ(api, BRIDGE_API_SCSI_PASS_THROUGH);
  EXPECT_EQ(transfer, 0u);
  EXPECT_EQ(modes.udmaMode, 0u);
  EXPECT_EQ(one.errorText(19), "Fatal bridge error");
}

TEST(CBridge, AllDevicesDepthFirstTargetsBeforeBridges) {
  HandTree tree;
  PriorityBridge& a = tree.bridge(0);
  PriorityBridge& b = tree.bridge(0);
  // The root's own target is added after both bridges but must still come first in the list. The
  // walk gives t0, a, t1, b, t2; the root itself is not included.
  auto t0 = tree.target(*tree.root, 6, 0);
  auto t1 = tree.target(a, 6, 1);
  auto t2 = tree.target(b, 6, 2);
  CBridge::Devices all;
  ASSERT_EQ(tree.root->getAllDevices(all), 0u);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], t0);
  EXPECT_EQ(all[1].get(), &a);
  EXPECT_EQ(all[2], t1);
  EXPECT_EQ(all[3].get(), &b);
  EXPECT_EQ(all[4], t2);
}

TEST(CBridge, SortedLookupsInPriorityOrderTiesInTreeOrderKeysReadOnce) {
  HandTree tree;
  // major in bits 16-19, minor in 0-15; bits 20-31 do not count
  PriorityBridge& late = tree.bridge(0x00020000);
  PriorityBridge& early = tree.bridge(0x00010005);
  // With bits 20-31 dropped, 0xFFF10005 becomes 0x10005, major 1 and minor 5, which ties with
  // early. The bridge created first then wins.
  PriorityBridge& tieA = tree.bridge(0xFFF10005);  // equal to early
  // Major 0 puts this ahead of all the others although its minor, 9, is the largest.
  PriorityBridge& first = tree.bridge(0x00000009);
  // Its key, 0x10001, would fall between first and early; the API filter has to remove it, which
  // leaves four.
  tree.bridge(0x00010001, BRIDGE_API_ATA_PASS_THROUGH);  // another kind
  CBridge::Bridges sorted;
  ASSERT_EQ(tree.root->getChildBridgesOfApi(sorted, BRIDGE_API_SCSI_PASS_THROUGH), 0u);
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0].get(), &first);
  EXPECT_EQ(sorted[1].get(), &early);
  EXPECT_EQ(sorted[2].get(), &tieA);
  EXPECT_EQ(sorted[3].get(), &late);
  // Has to come before the target lookup below, which may read the priorities again. At most one
  // read is allowed, not exactly one, as a bridge that was filtered out need not be read.
  for (const auto& bridge : tree.bridges) EXPECT_LE(bridge->reads, 1);

  // Targets sort by the priority their parent answers, ties in tree order.
  auto l0 = tree.target(late, 6, 0);
  auto e0 = tree.target(early, 6, 0);
  auto t0 = tree.target(tieA, 6, 0);
  auto e1 = tree.target(early, 6, 1);
  auto f0 = tree.target(first, 6, 0);
  CBridge::Targets targets;
  ASSERT_EQ(tree.root->getSubtreeTargetsOfType(targets, 6), 0u);
  EXPECT_EQ(targets, (CBridge::Targets{f0, e0, e1, t0, l0}));
}

// ---- the factory ------------------------------------------------------------------

TEST(CDevObjectFactory, RowsDecideWhatIsBuilt) {
  // No ScopedFactoryRows is installed here, so the program's own rows decide.
  CDevObjectFactory factory;
  EXPECT_EQ(factory.buildFromDescriptor(nullptr), 6u);
  COSDeviceDescriptor plain;
  EXPECT_EQ(factory.buildFromDescriptor(&plain), 4u);  // neither target nor bridge

  struct Case {
    std::int32_t kind, api, type;
    std::vector<std::int32_t> sets;
    std::uint32_t answer;
  };
  // Answer 5 means that no row fits the kind, API and type; 8 covers nodes that were built but did
  // not open, and native targets without a usable command set.
  const Case cases[] = {
      {NODE_KIND_BRIDGE, BRIDGE_API_SCSI_PASS_THROUGH, 1, {}, 0},
      {NODE_KIND_BRIDGE, BRIDGE_API_ATA_PASS_THROUGH, 1, {}, 0},
      {NODE_KIND_BRIDGE, BRIDGE_API_SCSI_VENDOR_API_HBA, 1, {}, 0},
      {NODE_KIND_BRIDGE, BRIDGE_API_ROOT, 1, {}, 5},
      {NODE_KIND_BRIDGE, BRIDGE_API_SCSI_VOKHAL_ZOV, 13, {}, 5},
      {NODE_KIND_BRIDGE, BRIDGE_API_SCSI_VENDOR_API_CHANNEL, 1, {}, 5},   // not a Fusion-MPT channel
      {NODE_KIND_BRIDGE, BRIDGE_API_SCSI_VENDOR_API_CHANNEL, 15, {}, 8},  // built; without a path it does not open
      {NODE_KIND_BRIDGE, BRIDGE_API_ATA_NATIVE_HBA, 11, {}, 8},           // built; without a path it does not open
      {NODE_KIND_TARGET, 0, TARGET_TYPE_NATIVE, {}, 8},                   // no command set
      {NODE_KIND_TARGET, 0, TARGET_TYPE_NATIVE, {5}, 8},
      {NODE_KIND_TARGET, 0, TARGET_TYPE_NATIVE, {6}, 8},  // built; without a channel above it does not open
      {NODE_KIND_TARGET, 0, TARGET_TYPE_SCSI_PASS_THROUGH, {6}, 8},  // built; without a path it does not open
      {NODE_KIND_TARGET, 0, TARGET_TYPE_SCSI_RAW_CDB, {6}, 8},
      {NODE_KIND_TARGET, 0, 99, {6}, 5},
  };
  for (const Case& c : cases) {
    COSDeviceDescriptor d;
    d.setNodeKind(c.kind);
    d.bridgeApi = c.api;
    d.targetType = c.type;
    d.commandSets = c.sets;
    EXPECT_EQ(factory.buildFromDescriptor(&d), c.answer) << c.kind << " " << c.api << " " << c.type;
    // A node is attached only when the build answers 0; any failure must leave the descriptor
    // without one.
    EXPECT_EQ(d.device() != nullptr, c.answer == 0);
  }
}

TEST(CDevObjectFactory, BuildsNumbersAndCollectsChildren) {
  QyrDIF::ScopedFactoryRows rows(devtest::passThroughTestRows());
  COSDeviceDescriptor adapter;
  adapter.setNodeKind(NODE_KIND_BRIDGE);
  adapter.bridgeApi = BRIDGE_API_SCSI_PASS_THROUGH;
  // Port 3 and path 7 are distinct, nonzero values, so the checks below can tell which one a
  // target inherited.
  adapter.portNumber = 3;
  adapter.pathId = 7;
  for (int i = 0; i < 3; ++i) {
    auto child = std::make_unique<COSDeviceDescriptor>();
    child->setNodeKind(NODE_KIND_TARGET);
    child->targetType = i == 1 ? 99 : TARGET_TYPE_SCSI_PASS_THROUGH;  // the middle one has no class
    child->commandSets.push_back(COMMAND_SET_SCSI);
    // The parent link is set before the move, since child is empty afterwards.
    child->setParent(&adapter);
    adapter.addChild(std::move(child));
  }
  CDevObjectFactory factory;
  // The child without a row does not fail the adapter: the build answers 0 and the bridge collects
  // the other two.
  ASSERT_EQ(factory.buildFromDescriptor(&adapter), 0u);
  auto bridge = std::dynamic_pointer_cast<CBridge>(adapter.device());
  ASSERT_NE(bridge, nullptr);
  CBridge::Targets targets;
  ASSERT_EQ(bridge->getTargets(targets), 0u);
  ASSERT_EQ(targets.size(), 2u);
  // below a non-root bridge: port = the parent's, path = the parent's path for targets,
  // target = the position
  EXPECT_EQ(targets[0]->portNumber(), 3u);
  EXPECT_EQ(targets[0]->pathId(), 7u);
  EXPECT_EQ(targets[0]->targetId(), 0u);
  // The id is 2, not 1: numbers follow the position among the descriptor's children, and the
  // dropped middle child still uses up its place.
  EXPECT_EQ(targets[1]->targetId(), 2u);
  std::uint32_t code = 0;
  EXPECT_EQ(targets[0]->getParentDevice(code), bridge);

  // A target that does not open is dropped; its siblings still build.
  devtest::TestTarget::openAnswer = 1;
  COSDeviceDescriptor lone;
  lone.setNodeKind(NODE_KIND_TARGET);
  lone.targetType = TARGET_TYPE_SCSI_PASS_THROUGH;
  EXPECT_EQ(factory.buildTarget(lone), 8u);
  EXPECT_EQ(lone.device(), nullptr);
  devtest::TestTarget::openAnswer = 0;
}

}  // namespace
