/*
 * Holds the descriptor tree and fills it by discovery. A descriptor owns its children and shares
 * ownership of the node built from it. discover is the entry: a plain descriptor runs the general
 * device discovery, a device node enumerates with its own rules, the native and vendor-API adapter
 * descriptors borrow or briefly build their node to ask how many channels or targets it has, and
 * the Tarnwell ones add one fixed child. Where children are listed anew the old ones are cleared
 * first, so pointers to them do not survive it.
 */
#include "QyrDIF/CDeviceDescriptor.h"

#include <new>
#include <utility>

#include "QyrDIF/CDevObjectFactory.h"
#include "QyrDIF/CDevice.h"
#include "QyrDIF/CDeviceDiscovery.h"
#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/COSDeviceDescriptorEnum.h"

namespace QyrDIF {

namespace {

constexpr std::size_t kReservedChildren = 15;
constexpr std::size_t kReservedCommandSets = 9;

}  // namespace

CDeviceDescriptor::CDeviceDescriptor() {
  children_.reserve(kReservedChildren);
  commandSets.reserve(kReservedCommandSets);
}

CDeviceDescriptor::~CDeviceDescriptor() {
  // Children go first; setDevice(nullptr) then clears the back pointer in a node that others may
  // still hold.
  children_.clear();
  setDevice(nullptr);
}

// Wipes the fields that the new kind does not use: turning a bridge into a target zeroes
// bridgeApi, and turning a target into a bridge drops its command sets. Changing the kind back
// does not restore them.
void CDeviceDescriptor::setNodeKind(std::int32_t kind) {
  nodeKind_ = kind;
  if (kind == NODE_KIND_TARGET) {
    bridgeApi = 0;
  } else if (kind == NODE_KIND_BRIDGE) {
    commandSets.clear();
  } else {
    commandSets.clear();
    bridgeApi = 0;
  }
}

// Setting the node that is already held leaves its back pointer alone. A new node gets no back
// pointer here; CDevice's constructor sets it.
void CDeviceDescriptor::setDevice(std::shared_ptr<CDevice> device) {
  // The node that goes no longer names this descriptor (it may live on elsewhere).
  if (device_ && device_ != device && device_->descriptor_ == this) device_->descriptor_ = nullptr;
  device_ = std::move(device);
}

// ---- CDevDescModifier -------------------------------------------------------------

std::uint32_t CDevDescModifier::getChild(std::size_t index, CDeviceDescriptor*& out) {
  // Cleared first, so a bad index leaves no old pointer in out. The pointer is borrowed and ends
  // with the child.
  out = nullptr;
  if (index >= children_.size()) return BRIDGE_NO_TARGETS;
  out = children_[index].get();
  return BRIDGE_OK;
}

std::uint32_t CDevDescModifier::getChildAt(std::size_t index, CDeviceDescriptor*& out) { return getChild(index, out); }

std::uint32_t CDevDescModifier::setChild(std::size_t index, std::unique_ptr<CDeviceDescriptor> descriptor) {
  // Checked before the index, so a null descriptor gives BRIDGE_NEVER_OPENED even when the index
  // is bad too. Only an existing slot can be replaced; nothing is appended.
  if (!descriptor) return BRIDGE_NEVER_OPENED;
  if (index >= children_.size()) return BRIDGE_NO_TARGETS;
  children_[index] = std::move(descriptor);  // the replaced descriptor goes
  return BRIDGE_OK;
}

void CDevDescModifier::clearChildren() { children_.clear(); }

void CDevDescModifier::addChild(std::unique_ptr<CDeviceDescriptor> child) {
  // Does not set the parent; the discovery code below calls setParent before it hands a child
  // over.
  if (child) children_.push_back(std::move(child));
}

std::unique_ptr<CDeviceDescriptor> CDevDescModifier::takeChild(std::size_t index) {
  if (index >= children_.size()) return nullptr;
  std::unique_ptr<CDeviceDescriptor> child = std::move(children_[index]);
  // Erasing moves later children down: after index 1 of four is taken, the old index 2 is index 1.
  // A loop that takes several must allow for it.
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  return child;
}

std::uint32_t CDevDescModifier::createChildDescriptor(std::unique_ptr<CDeviceDescriptor>& out, std::int32_t type,
                                                      std::int32_t code) {
  // Type and code together pick a specialised descriptor. A pair without one, or a specialised one
  // that could not be allocated, falls through to a general COSDeviceDescriptor, so BRIDGE_OK does
  // not prove which class was made; only a failure of that last allocation gives
  // BRIDGE_BROKEN_STATE.
  out.reset();
  try {
    if (type == TARGET_TYPE_NATIVE) {
      switch (code) {
        case BRIDGE_API_ATA_NATIVE_HBA: out = std::make_unique<CNativeHbaDeviceDescriptor>("Ata Native HBA", code); break;
        case BRIDGE_API_ATA_NATIVE_CHANNEL:
          out = std::make_unique<CNativeChannelDeviceDescriptor>("Ata Native Channel", code);
          break;
        case BRIDGE_API_SCSI_NATIVE_HBA: out = std::make_unique<CNativeHbaDeviceDescriptor>("Scsi Native HBA", code); break;
        case BRIDGE_API_SCSI_NATIVE_CHANNEL:
          out = std::make_unique<CNativeChannelDeviceDescriptor>("Scsi Native Channel", code);
          break;
        case BRIDGE_API_NATIVE_HBA: out = std::make_unique<CNativeHbaDeviceDescriptor>("Native HBA", code); break;
        default: break;
      }
    } else if (type == TARGET_TYPE_TARNWELL) {
      if (code == BRIDGE_API_SCSI_TARNWELL_CHANNEL) out = std::make_unique<CScsiTarnwellChannelDeviceDescriptor>();
      if (code == BRIDGE_API_SCSI_TARNWELL_HBA) out = std::make_unique<CScsiTarnwellHbaDeviceDescriptor>();
    } else if (type == TARGET_TYPE_LSI_FUSION_MPI && code == BRIDGE_API_SCSI_VENDOR_API_CHANNEL) {
      out = std::make_unique<CChannelDeviceDescriptor>("Vendor API Channel", code, type);
    }
  } catch (const std::bad_alloc&) {
    out.reset();
  }
  if (out) return BRIDGE_OK;
  try {
    out = std::make_unique<COSDeviceDescriptor>();
  } catch (const std::bad_alloc&) {
    return BRIDGE_BROKEN_STATE;
  }
  return BRIDGE_OK;
}

bool CDevDescModifier::containsEquivalent(const CDeviceDescriptor* other) const {
  if (other == nullptr) return false;
  // A child is equivalent when all four fields agree; one that differs in instanceId alone is not.
  // If a child does not match, its own subtree is searched before the next child.
  for (const auto& child : children_) {
    // A descriptor that rediscovers in place is no duplicate of itself.
    if (child.get() != other && child->devicePath == other->devicePath && child->instanceId == other->instanceId && child->name == other->name &&
        child->extraPropertyText == other->extraPropertyText)
      return true;
    if (const auto* modifier = dynamic_cast<const CDevDescModifier*>(child.get()))
      if (modifier->containsEquivalent(other)) return true;
  }
  return false;
}

std::uint32_t CDevDescModifier::identifyAll() {
  // Subtrees come first, then this node. The answers of identify and of the subtrees are dropped,
  // so a drive that reports failure does not stop the rest and the result is still BRIDGE_OK.
  for (const auto& child : children_)
    if (auto* modifier = dynamic_cast<CDevDescModifier*>(child.get())) modifier->identifyAll();
  // Both kinds are checked because the static cast below relies on the node being a CTarget, which
  // the descriptor's own kind does not show.
  if (nodeKind() == NODE_KIND_TARGET && device() && device()->nodeKind() == NODE_KIND_TARGET) {
    // The shared reference keeps the target alive while it identifies.
    const std::shared_ptr<CTarget> target = std::static_pointer_cast<CTarget>(device());
    target->identify(nullptr, 0);
  }
  return BRIDGE_OK;
}

std::uint32_t CDevDescModifier::runDiscovery(std::int32_t mode, const ApiFilter& apiFilter) {
  COSDeviceDiscovery discovery;
  return discovery.discover(*this, mode, apiFilter) == 0 ? BRIDGE_OK : BRIDGE_BROKEN_STATE;
}

std::uint32_t CDevDescModifier::discover(std::int32_t mode, const ApiFilter& apiFilter) {
  // A mode outside the range fails here, before any children are touched.
  if (mode < POPULATE_REBUILD || mode > POPULATE_KEEP) return BRIDGE_BROKEN_STATE;
  // Keeping applies only when there are children to keep; an empty descriptor is still discovered.
  if (mode == POPULATE_KEEP) {
    if (!children_.empty()) return BRIDGE_OK;
  } else {
    clearChildren();
  }
  return runDiscovery(mode, apiFilter);
}

}  // namespace QyrDIF

using namespace QyrDIF;

// ---- COSDeviceDescriptor ----------------------------------------------------------

COSDeviceDescriptor::COSDeviceDescriptor() {
  classRules_.reserve(15);
  interfaceRules_.reserve(15);
}

COSDeviceDescriptor::~COSDeviceDescriptor() = default;

std::uint32_t COSDeviceDescriptor::discover(std::int32_t mode, const ApiFilter& apiFilter) {
  if (!isDeviceNode()) return CDevDescModifier::discover(mode, apiFilter);
  // Unlike the base class, a device node clears its children in POPULATE_KEEP as well.
  clearChildren();
  COSDeviceDescriptorEnum enumerator;
  enumerator.setMode(mode);
  enumerator.setClassRecords(classRules_);
  enumerator.setInterfaceRecords(interfaceRules_);
  const int result = enumerator.run(*this);
  if (result == 0) return BRIDGE_OK;
  // Finding nothing is passed on as its own answer; other non-zero results become
  // BRIDGE_BROKEN_STATE.
  if (result == static_cast<int>(BRIDGE_NO_DEVICES)) return BRIDGE_NO_DEVICES;
  return BRIDGE_BROKEN_STATE;
}

// ---- adapter descriptors ------------------------------------------------------------

namespace {

// The descriptor's node as an object of class Node: the one it holds, or one built
// for the time of the call and dropped again when the holder goes.
template <class Node>
class ObjectForCall {
 public:
  // A held node of class Node is used as it is, a held node of another class leaves get() null,
  // and with no node the factory builds one. The factory's answer is ignored: what counts is
  // whether the descriptor then holds a Node.
  explicit ObjectForCall(CDeviceDescriptor& descriptor) : descriptor_(descriptor) {
    node_ = std::dynamic_pointer_cast<Node>(descriptor.device());
    if (descriptor.device()) return;  // an object of another class: none to be had
    CDevObjectFactory factory;
    factory.buildFromDescriptor(&descriptor);
    node_ = std::dynamic_pointer_cast<Node>(descriptor.device());
    built_ = true;
  }
  ~ObjectForCall() {
    // Only a node built here is dropped, which leaves the descriptor without one as before; a node
    // it already held stays.
    if (built_) {
      node_.reset();
      descriptor_.setDevice(nullptr);
    }
  }
  ObjectForCall(const ObjectForCall&) = delete;
  ObjectForCall& operator=(const ObjectForCall&) = delete;
  Node* get() const { return node_.get(); }

 private:
  CDeviceDescriptor& descriptor_;
  std::shared_ptr<Node> node_;
  bool built_ = false;
};

// A target child of a channel descriptor.
std::uint32_t addTargetChild(CDevDescModifier& parent, std::int32_t targetType, std::uint32_t targetId,
                             std::int32_t commandSet) {
  std::unique_ptr<CDeviceDescriptor> child;
  if (parent.createChildDescriptor(child, 1, 1) != BRIDGE_OK) return BRIDGE_BROKEN_STATE;
  child->setNodeKind(NODE_KIND_TARGET);
  child->targetType = targetType;
  child->pathId = parent.pathId;
  child->targetId = targetId;
  // With 0 the list stays empty, and buildTarget then finds no default row for a native target.
  if (commandSet != 0) child->commandSets.push_back(commandSet);
  child->setParent(&parent);
  parent.addChild(std::move(child));
  return BRIDGE_OK;
}

// An adapter's channel discovers its own children in modes 1 and 2; mode 0 lists
// the channels alone.
std::uint32_t discoverChildInMode(CDeviceDescriptor& child, std::int32_t mode, const ApiFilter& apiFilter) {
  if (mode == POPULATE_REBUILD) return BRIDGE_OK;
  if (mode == POPULATE_REENUMERATE || mode == POPULATE_KEEP) return child.discover(mode, apiFilter);
  return BRIDGE_BROKEN_STATE;
}

void nameAdapter(CDeviceDescriptor& descriptor, std::string name, std::int32_t code) {
  descriptor.name = std::move(name);
  descriptor.setNodeKind(NODE_KIND_BRIDGE);
  descriptor.bridgeApi = code;
}

std::uint32_t discoverChannelTargets(CDevDescModifier& channel, std::int32_t mode, std::uint32_t count,
                                     std::int32_t targetType, std::int32_t commandSet) {
  // mode affects only the answer, not which children are added. One target made is enough for
  // BRIDGE_OK, and a count of 0 gives BRIDGE_BROKEN_STATE.
  std::uint32_t made = 0;
  for (std::uint32_t i = 0; i < count; ++i)
    if (addTargetChild(channel, targetType, i, commandSet) == BRIDGE_OK) ++made;
  return mode >= POPULATE_REBUILD && mode <= POPULATE_KEEP && made > 0 ? BRIDGE_OK : BRIDGE_BROKEN_STATE;
}

}  // namespace

CNativeHbaDeviceDescriptor::CNativeHbaDeviceDescriptor(std::string displayName, std::int32_t code) {
  nameAdapter(*this, std::move(displayName), code);
}

std::uint32_t CNativeHbaDeviceDescriptor::discover(std::int32_t mode, const ApiFilter& apiFilter) {
  // Cleared before the node is built, because buildBridge would otherwise build nodes for the old
  // children too.
  clearChildren();
  ObjectForCall<CNativeHba> hba(*this);
  if (hba.get() == nullptr) return BRIDGE_BROKEN_STATE;
  // A "Native HBA" takes the kind its adapter reports.
  bridgeApi = hba.get()->getBridgeApi();
  std::uint32_t channels = 0;
  if (hba.get()->queryHba(channels) != BRIDGE_OK) return BRIDGE_BROKEN_STATE;
  // The channel's code carries the adapter's kind down, so that the channel's own discover can
  // derive the command set of its targets from it.
  const std::int32_t channelCode = bridgeApi == BRIDGE_API_ATA_NATIVE_HBA    ? BRIDGE_API_ATA_NATIVE_CHANNEL
                                   : bridgeApi == BRIDGE_API_SCSI_NATIVE_HBA ? BRIDGE_API_SCSI_NATIVE_CHANNEL
                                                                              : 1;
  // Stands when the adapter reports no channels.
  std::uint32_t answer = BRIDGE_BROKEN_STATE;
  for (std::uint32_t i = 0; i < channels; ++i) {
    std::unique_ptr<CDeviceDescriptor> child;
    if (createChildDescriptor(child, TARGET_TYPE_NATIVE, channelCode) != BRIDGE_OK) return BRIDGE_BROKEN_STATE;
    child->pathId = i;
    child->setParent(this);
    // Taken before the move empties child. It stays good as children_ grows, because the vector
    // moves the owning pointers and not the descriptors.
    CDeviceDescriptor* channel = child.get();
    addChild(std::move(child));
    answer = discoverChildInMode(*channel, mode, apiFilter);  // the last channel's answer stands
  }
  return answer;
}

CNativeChannelDeviceDescriptor::CNativeChannelDeviceDescriptor(std::string displayName, std::int32_t code) {
  nameAdapter(*this, std::move(displayName), code);
}

std::uint32_t CNativeChannelDeviceDescriptor::discover(std::int32_t mode, const ApiFilter&) {
  clearChildren();
  ObjectForCall<CNativeChannel> channel(*this);
  if (channel.get() == nullptr) return BRIDGE_BROKEN_STATE;
  std::int32_t depth = 0;
  // A depth that cannot be read counts as 1.
  queueDepth = channel.get()->getQueueDepth(depth) == BRIDGE_OK ? depth : 1;
  std::uint32_t targets = 0;
  if (channel.get()->queryChannel(targets) != BRIDGE_OK) return BRIDGE_BROKEN_STATE;
  // The command set steers the later build: a SCSI channel with 3 targets adds ids 0, 1 and 2 with
  // COMMAND_SET_SCSI, for which the default rows pick makeScsiNative.
  const std::int32_t commandSet = bridgeApi == BRIDGE_API_ATA_NATIVE_CHANNEL    ? COMMAND_SET_ATA
                                  : bridgeApi == BRIDGE_API_SCSI_NATIVE_CHANNEL ? COMMAND_SET_SCSI
                                                                                 : 0;
  return discoverChannelTargets(*this, mode, targets, TARGET_TYPE_NATIVE, commandSet);
}

CScsiTarnwellHbaDeviceDescriptor::CScsiTarnwellHbaDeviceDescriptor() {
  nameAdapter(*this, "ScsiTarnwell HBA", BRIDGE_API_SCSI_TARNWELL_HBA);
}

std::uint32_t CScsiTarnwellHbaDeviceDescriptor::discover(std::int32_t mode, const ApiFilter& apiFilter) {
  // No node is built or asked here: the adapter has one fixed channel, on path 0.
  clearChildren();
  std::unique_ptr<CDeviceDescriptor> child;
  if (createChildDescriptor(child, TARGET_TYPE_TARNWELL, BRIDGE_API_SCSI_TARNWELL_CHANNEL) != BRIDGE_OK)
    return BRIDGE_BROKEN_STATE;
  child->pathId = 0;
  child->setParent(this);
  CDeviceDescriptor* channel = child.get();
  addChild(std::move(child));
  return discoverChildInMode(*channel, mode, apiFilter);
}

CScsiTarnwellChannelDeviceDescriptor::CScsiTarnwellChannelDeviceDescriptor() {
  nameAdapter(*this, "ScsiTarnwell Channel", BRIDGE_API_SCSI_TARNWELL_CHANNEL);
}

std::uint32_t CScsiTarnwellChannelDeviceDescriptor::discover(std::int32_t mode, const ApiFilter&) {
  clearChildren();
  // One fixed target with id 0, added before mode is looked at.
  if (addTargetChild(*this, TARGET_TYPE_TARNWELL, 0, COMMAND_SET_SCSI) != BRIDGE_OK) return BRIDGE_BROKEN_STATE;
  return mode >= POPULATE_REBUILD && mode <= POPULATE_KEEP ? BRIDGE_OK : BRIDGE_BROKEN_STATE;
}

CChannelDeviceDescriptor::CChannelDeviceDescriptor(std::string displayName, std::int32_t code, std::int32_t type) {
  nameAdapter(*this, std::move(displayName), code);
  // Used twice: the bridge rows match on it to find the channel's maker, and discover gives it to
  // the targets.
  targetType = type;
}

std::uint32_t CChannelDeviceDescriptor::discover(std::int32_t mode, const ApiFilter&) {
  clearChildren();
  ObjectForCall<CChannel> channel(*this);
  if (channel.get() == nullptr) return BRIDGE_BROKEN_STATE;
  std::uint32_t targets = 0;
  if (channel.get()->queryChannel(targets) != BRIDGE_OK) return BRIDGE_BROKEN_STATE;
  // Both vendor-API codes lead to SCSI targets; a code not named here leaves the targets without a
  // command set.
  const std::int32_t commandSet = bridgeApi == BRIDGE_API_ATA_NATIVE_CHANNEL ? COMMAND_SET_ATA
                                  : bridgeApi == BRIDGE_API_SCSI_NATIVE_CHANNEL || bridgeApi == BRIDGE_API_SCSI_VENDOR_API_CHANNEL ||
                                          bridgeApi == BRIDGE_API_SCSI_VENDOR_LSI_FUSION_MPI
                                      ? COMMAND_SET_SCSI
                                      : 0;
  return discoverChannelTargets(*this, mode, targets, targetType, commandSet);
}
