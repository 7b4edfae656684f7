/*
 * Turns a descriptor tree into opened bridge and target nodes by looking up a maker in two
 * constant tables. buildFromDescriptor sends a descriptor to buildBridge or buildTarget; a bridge
 * is opened first and then builds its child descriptors through buildChildren, which comes back to
 * buildFromDescriptor, so the tree is built from the top down. A node that a descriptor already
 * holds is opened again instead of being made anew. The rows come from a thread-local override
 * when one is set, and are chosen once, when the factory is constructed.
 */
#include "QyrDIF/CDevObjectFactory.h"

#include <new>

#include "QyrDIF/CAtaNative.h"
#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/COSAtaPassThrough.h"
#include "QyrDIF/CScsiBridge.h"
#include "QyrDIF/CScsiNative.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "QyrDIF/COSVapiLsiFusionMpiChannel.h"
#include "QyrDIF/CScsiTarnwell.h"
#include "QyrDIF/CScsiVendorApi.h"
#include "QyrDIF/CScsiTarnwellHba.h"
#include "QyrDIF/RootDevice.h"

namespace QyrDIF {

namespace {

std::shared_ptr<CBridge> makeScsiBridge(CDeviceDescriptor& descriptor) { return std::make_shared<CScsiBridge>(&descriptor); }
std::shared_ptr<CBridge> makeAtaBridge(CDeviceDescriptor& descriptor) { return std::make_shared<CAtaBridge>(&descriptor); }
std::shared_ptr<CTarget> makeScsiPassThrough(CDeviceDescriptor& descriptor) {
  return std::make_shared<CScsiPassThrough>(descriptor);
}
std::shared_ptr<CTarget> makeAtaPassThrough(CDeviceDescriptor& descriptor) {
  return std::make_shared<COSAtaPassThrough>(descriptor);
}
std::shared_ptr<CTarget> makeScsiRawCdb(CDeviceDescriptor& descriptor) { return std::make_shared<COSScsiRawCdb>(descriptor); }
std::shared_ptr<CBridge> makeTarnwellHba(CDeviceDescriptor& descriptor) {
  return std::make_shared<COSScsiTarnwellHba>(&descriptor);
}
std::shared_ptr<CBridge> makeTarnwellChannel(CDeviceDescriptor& descriptor) {
  return std::make_shared<CScsiTarnwellChannel>(&descriptor);
}
std::shared_ptr<CTarget> makeTarnwellTarget(CDeviceDescriptor& descriptor) { return std::make_shared<CScsiTarnwell>(descriptor); }
std::shared_ptr<CBridge> makeLsiChannel(CDeviceDescriptor& descriptor) {
  return std::make_shared<COSVapiLsiFusionMpiChannel>(&descriptor);
}
std::shared_ptr<CTarget> makeVendorApi(CDeviceDescriptor& descriptor) { return std::make_shared<CScsiVendorApi>(descriptor); }
std::shared_ptr<CBridge> makeNativeHba(CDeviceDescriptor& descriptor) { return std::make_shared<CNativeHba>(&descriptor); }
std::shared_ptr<CBridge> makeScsiNativeChannel(CDeviceDescriptor& descriptor) {
  return std::make_shared<CScsiNativeChannel>(&descriptor);
}
std::shared_ptr<CBridge> makeAtaNativeChannel(CDeviceDescriptor& descriptor) {
  return std::make_shared<CAtaNativeChannel>(&descriptor);
}
std::shared_ptr<CTarget> makeAtaNative(CDeviceDescriptor& descriptor) { return std::make_shared<CAtaNative>(descriptor); }
std::shared_ptr<CTarget> makeScsiNative(CDeviceDescriptor& descriptor) { return std::make_shared<CScsiNative>(descriptor); }

// A null maker stands for a class whose layer is not built yet.
constexpr BridgeFactoryRow kBridgeRows[] = {
    {BRIDGE_API_ATA_PASS_THROUGH, 0, &makeAtaBridge},
    {BRIDGE_API_SCSI_PASS_THROUGH, 0, &makeScsiBridge},
    {BRIDGE_API_SCSI_VENDOR_API_HBA, 0, &makeScsiBridge},
    {BRIDGE_API_ATA_NATIVE_HBA, 0, &makeNativeHba},
    {BRIDGE_API_SCSI_NATIVE_HBA, 0, &makeNativeHba},
    {BRIDGE_API_NATIVE_HBA, 0, &makeNativeHba},
    {BRIDGE_API_ATA_NATIVE_CHANNEL, 0, &makeAtaNativeChannel},
    {BRIDGE_API_SCSI_NATIVE_CHANNEL, 0, &makeScsiNativeChannel},
    {BRIDGE_API_SCSI_TARNWELL_CHANNEL, 0, &makeTarnwellChannel},
    {BRIDGE_API_SCSI_TARNWELL_HBA, 0, &makeTarnwellHba},
    {BRIDGE_API_SCSI_VENDOR_API_CHANNEL, TARGET_TYPE_LSI_FUSION_MPI, &makeLsiChannel},
};

// buildTarget takes the first row that fits, so a row with command set 0 would hide later rows of
// the same target type. The two native rows name different command sets and can stand in either
// order.
constexpr TargetFactoryRow kTargetRows[] = {
    {TARGET_TYPE_ATA_PASS_THROUGH, 0, &makeAtaPassThrough},
    {TARGET_TYPE_SCSI_PASS_THROUGH, 0, &makeScsiPassThrough},
    {TARGET_TYPE_SCSI_RAW_CDB, 0, &makeScsiRawCdb},
    {TARGET_TYPE_VENDOR_API_DESCRIPTOR, 0, &makeVendorApi},
    {TARGET_TYPE_LSI_FUSION_MPI, 0, &makeVendorApi},
    {TARGET_TYPE_NATIVE, COMMAND_SET_SCSI, &makeScsiNative},
    {TARGET_TYPE_NATIVE, COMMAND_SET_ATA, &makeAtaNative},
    {TARGET_TYPE_TARNWELL, 0, &makeTarnwellTarget},
};

const FactoryRows kDefaultRows{kBridgeRows, kTargetRows};

// Null means the default rows. Being thread-local, an override on one thread leaves factories made
// on other threads alone.
thread_local const FactoryRows* threadRows = nullptr;

}  // namespace

const FactoryRows& defaultFactoryRows() { return kDefaultRows; }

// Keeps the address of the rows, which must outlive the scope and any factory constructed in it.
// Restoring the previous pointer lets scopes nest, provided they end on their own thread in
// reverse order.
ScopedFactoryRows::ScopedFactoryRows(const FactoryRows& rows) : previous_(threadRows) { threadRows = &rows; }

ScopedFactoryRows::~ScopedFactoryRows() { threadRows = previous_; }

CDevObjectFactory::CDevObjectFactory() : rows_(threadRows != nullptr ? threadRows : &kDefaultRows) {}

std::uint32_t CDevObjectFactory::buildFromDescriptor(CDeviceDescriptor* descriptor) {
  if (descriptor == nullptr) return BRIDGE_NO_TARGETS;
  if (descriptor->nodeKind() == NODE_KIND_TARGET) return buildTarget(*descriptor);
  if (descriptor->nodeKind() == NODE_KIND_BRIDGE) return buildBridge(*descriptor);
  return BRIDGE_CANNOT_OPEN;
}

std::uint32_t CDevObjectFactory::buildBridge(CDeviceDescriptor& descriptor) {
  std::shared_ptr<CDevice> bridge = descriptor.device();
  if (!bridge) {
    const BridgeFactoryRow* row = nullptr;
    // The first fitting row wins. The default vendor-API channel row also demands its target type,
    // so such a channel with another target type finds no row and gets BRIDGE_INVALID_PARAMETER.
    for (const BridgeFactoryRow& candidate : rows_->bridges)
      if (candidate.bridgeApi == descriptor.bridgeApi &&
          (candidate.targetType == 0 || candidate.targetType == descriptor.targetType)) {
        row = &candidate;
        break;
      }
    if (row == nullptr || row->make == nullptr) return BRIDGE_INVALID_PARAMETER;
    try {
      bridge = row->make(descriptor);
    } catch (const std::bad_alloc&) {
      return BRIDGE_NO_DEVICES;
    }
    if (!bridge) return BRIDGE_NO_DEVICES;
  }
  const std::uint32_t opened = bridge->open(0);
  // Open answers 0, 3 and 8 let the build go on. After any other answer the descriptor gives up
  // its bridge, even one it held before this call.
  if (opened != 0 && opened != 3 && opened != 8) {
    bridge.reset();
    descriptor.setDevice(nullptr);
    return BRIDGE_NO_DEVICES;
  }
  // Attached before the children are built, because a target's constructor takes its parent from
  // the parent descriptor's device; set later, the targets would have no parent.
  descriptor.setDevice(bridge);
  const std::uint32_t children = buildChildren(descriptor);
  // BRIDGE_INVALID_NAME is how buildChildren reports that there are no child descriptors. That is
  // no failure for a bridge, which goes on to collect.
  if (children != BRIDGE_OK && children != BRIDGE_INVALID_NAME) return children;
  auto* populator = dynamic_cast<CBridgePopulator*>(bridge.get());
  if (populator == nullptr) return BRIDGE_OK;
  const std::uint32_t collected = populator->collectChildren();
  return collected == BRIDGE_OK || collected == BRIDGE_NO_DEVICES ? BRIDGE_OK : BRIDGE_NO_DEVICES;
}

std::uint32_t CDevObjectFactory::buildTarget(CDeviceDescriptor& descriptor) {
  std::shared_ptr<CDevice> target = descriptor.device();
  if (!target) {
    // Separates two failures. With the default rows, a native target without a command set matches
    // the type of two rows but fits neither and gets BRIDGE_NO_DEVICES; a type found in no row
    // gets BRIDGE_INVALID_PARAMETER.
    bool typeKnown = false;
    const TargetFactoryRow* row = nullptr;
    for (const TargetFactoryRow& candidate : rows_->targets) {
      if (candidate.targetType != descriptor.targetType) continue;
      typeKnown = true;
      if (candidate.commandSet == 0 ||
          (!descriptor.commandSets.empty() && descriptor.commandSets.front() == candidate.commandSet)) {
        row = &candidate;
        break;
      }
    }
    if (!typeKnown) return BRIDGE_INVALID_PARAMETER;
    if (row == nullptr) return BRIDGE_NO_DEVICES;  // a native target without its command set
    if (row->make == nullptr) return BRIDGE_INVALID_PARAMETER;
    try {
      target = row->make(descriptor);
    } catch (const std::bad_alloc&) {
      return BRIDGE_NO_DEVICES;
    }
    if (!target) return BRIDGE_NO_DEVICES;
  }
  // A target made here that does not open goes with this reference; one made
  // earlier stays with its descriptor.
  if (target->open(0) != 0) return BRIDGE_NO_DEVICES;
  descriptor.setDevice(target);
  return BRIDGE_OK;
}

std::uint32_t CDevObjectFactory::buildChildren(CDeviceDescriptor& descriptor) {
  if (descriptor.childCount() == 0) return BRIDGE_INVALID_NAME;
  const bool underRoot = &descriptor == GetRootDeviceDescriptor();
  bool built = false;
  for (std::size_t i = 0; i < descriptor.childCount(); ++i) {
    CDeviceDescriptor* child = descriptor.child(i);
    const auto index = static_cast<std::uint32_t>(i);
    // The position gives the address. Child 2 of the root gets port 2; child 1 of that bridge gets
    // port 2 and path 1; a target at index 3 below it gets port 2, path 1 and target 3.
    if (underRoot) {
      child->portNumber = index;
    } else {
      child->portNumber = descriptor.portNumber;
      child->pathId = index;
    }
    // For a target the index is the target id, and the path is the parent's own, replacing any
    // index stored as path above.
    if (child->nodeKind() == NODE_KIND_TARGET) {
      child->pathId = descriptor.pathId;
      child->targetId = index;
    }
    // The numbers must be set by now, as a node copies them in its constructor. A child that fails
    // does not stop its siblings.
    if (buildFromDescriptor(child) == BRIDGE_OK) built = true;
  }
  return built ? BRIDGE_OK : BRIDGE_NO_DEVICES;
}

}  // namespace QyrDIF
