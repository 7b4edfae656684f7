/*
 * Answers queries about the tree below a bridge, and builds that tree or tears it down. The list
 * queries fill an output vector from the two child lists and return a code; the by-index queries
 * run a list query and pass its code and vector to elementAt. Populating drops the old children
 * unless they are to be kept, lets the descriptor discover devices, and calls the factory only
 * when there are no children. Nodes are held by shared pointers and can outlive their place in the
 * tree, so teardown cuts parent links before it releases them.
 */
#include "QyrDIF/CBridge.h"

#include <algorithm>
#include <utility>

#include "QyrDIF/CDevObjectFactory.h"
#include "QyrDIF/CDeviceDescriptor.h"

namespace QyrDIF {

namespace {

// Room allocated up front, not a limit: a longer child list simply grows.
constexpr std::size_t kReservedChildren = 15;

// Sorts nodes by driver priority, major then minor (bits 20-31 do not count).
// Each node's key is read once before sorting; equal keys keep their order.
template <class Node>
void sortByPriority(std::vector<std::shared_ptr<Node>>& nodes) {
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Node>>> keyed;
  keyed.reserve(nodes.size());
  for (auto& node : nodes) {
    const std::uint32_t priority = node->getDriverPriority();
    // The major number (bits 16-19) sits above the 16-bit minor, so one comparison orders both.
    // Priority 0x00120003 gives key 0x20003, which sorts after 0x1FFFF.
    const std::uint32_t key = ((priority >> 16) & 0xF) << 16 | (priority & 0xFFFF);
    // The move leaves null pointers in nodes until it is refilled from the sorted pairs, so
    // nothing may read it in between.
    keyed.emplace_back(key, std::move(node));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nodes.clear();
  for (auto& entry : keyed) nodes.push_back(std::move(entry.second));
}

// Shared end of the by-index queries. The list's own code goes first, so an empty list answers "no
// targets" or "no bridges" rather than "index out of range"; out is null after either failure.
template <class Node>
std::uint32_t elementAt(std::uint32_t listCode, const std::vector<std::shared_ptr<Node>>& list, std::size_t index,
                        std::shared_ptr<Node>& out) {
  out.reset();
  if (listCode != BRIDGE_OK) return listCode;
  if (index >= list.size()) return BRIDGE_INDEX_OUT_OF_RANGE;
  out = list[index];
  return BRIDGE_OK;
}

}  // namespace

const char* bridgeErrorText(std::uint32_t code) {
  // The code is the index, so the order of the texts must match the numeric result codes: 6 is "No
  // attached targets", 11 "Index out of range". Codes from 18 up get the fatal text.
  static constexpr const char* kTexts[] = {
      "No error",
      "Invalid name",
      "Bridge closed",
      "Bridge never opened",
      "Cannot open bridge",
      "Invalid bridge parameter",
      "No attached targets",
      "No attached bridges",
      "No attached devices",
      "Broken internal state on bridge",
      "Unimplemenmted bridge",
      "Index out of range",
      "Bridge timeout error",
      "Unsupported command",
      "Memory allocation failure",
      "Command parameter block size incorrect",
      "Data length exceeds buffer allocation",
      "Data flag and buffer mismatch",
  };
  return code < std::size(kTexts) ? kTexts[code] : "Fatal bridge error";
}

CBridge::CBridge() {
  nodeKind_ = NODE_KIND_BRIDGE;
  childTargets_.reserve(kReservedChildren);
  childBridges_.reserve(kReservedChildren);
}

CBridge::CBridge(CDeviceDescriptor* descriptor) : CDevice(descriptor) {
  nodeKind_ = NODE_KIND_BRIDGE;
  childTargets_.reserve(kReservedChildren);
  childBridges_.reserve(kReservedChildren);
}

CBridge::~CBridge() = default;

std::uint32_t CBridge::getAllDevices(Devices& out) {
  out.clear();
  for (const auto& target : childTargets_) out.push_back(target);
  for (const auto& bridge : childBridges_) {
    out.push_back(bridge);
    // The recursive call clears its output, so each child bridge needs a vector of its own. Its
    // code can be ignored: an empty bridge adds nothing, but is itself already listed, so the
    // result is not empty. Target T beside bridge B holding target U gives T, B, U.
    Devices below;
    bridge->getAllDevices(below);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out.empty() ? BRIDGE_NO_DEVICES : BRIDGE_OK;
}

void CBridge::setBridgeApi(std::int32_t code) { bridgeApi_ = code; }

std::int32_t CBridge::getBridgeApi() { return bridgeApi_; }

// The caller gets a copy of the list, which keeps its nodes alive and does not change when the
// children are later dropped.
std::uint32_t CBridge::getTargets(Targets& out) {
  out = childTargets_;
  return out.empty() ? BRIDGE_NO_TARGETS : BRIDGE_OK;
}

std::uint32_t CBridge::getTargetsOfType(Targets& out, std::int32_t type) {
  out.clear();
  for (const auto& target : childTargets_)
    if (target->getTargetType() == type) out.push_back(target);
  return out.empty() ? BRIDGE_NO_TARGETS : BRIDGE_OK;
}

std::uint32_t CBridge::getTargetByIndex(std::size_t index, std::shared_ptr<CTarget>& out) {
  Targets list;
  const std::uint32_t code = getTargets(list);
  return elementAt(code, list, index, out);
}

std::uint32_t CBridge::getTargetOfTypeByIndex(std::size_t index, std::shared_ptr<CTarget>& out, std::int32_t type) {
  Targets list;
  const std::uint32_t code = getTargetsOfType(list, type);
  return elementAt(code, list, index, out);
}

std::uint32_t CBridge::getChildBridges(Bridges& out) {
  out = childBridges_;
  return out.empty() ? BRIDGE_NO_BRIDGES : BRIDGE_OK;
}

std::uint32_t CBridge::getChildBridgesOfApi(Bridges& out, std::int32_t code) {
  out.clear();
  for (const auto& bridge : childBridges_)
    if (bridge->getBridgeApi() == code) out.push_back(bridge);
  sortByPriority(out);
  return out.empty() ? BRIDGE_NO_BRIDGES : BRIDGE_OK;
}

std::uint32_t CBridge::getChildBridgeByIndex(std::size_t index, std::shared_ptr<CBridge>& out) {
  Bridges list;
  const std::uint32_t code = getChildBridges(list);
  return elementAt(code, list, index, out);
}

// The index counts in priority order, because the list it uses is sorted; getTargetOfTypeByIndex
// counts in list order instead.
std::uint32_t CBridge::getChildBridgeOfApiByIndex(std::size_t index, std::shared_ptr<CBridge>& out, std::int32_t code) {
  Bridges list;
  const std::uint32_t listCode = getChildBridgesOfApi(list, code);
  return elementAt(listCode, list, index, out);
}

std::uint32_t CBridge::getSubtreeTargetsOfType(Targets& out, std::int32_t type) {
  out.clear();
  Devices all;
  const std::uint32_t code = getAllDevices(all);
  if (code != BRIDGE_OK) return code;
  for (const auto& node : all) {
    // The kind test must stay ahead of the cast: static_pointer_cast checks nothing, and the list
    // holds bridges as well.
    if (node->nodeKind() != NODE_KIND_TARGET) continue;
    auto target = std::static_pointer_cast<CTarget>(node);
    if (target->getTargetType() == type) out.push_back(std::move(target));
  }
  sortByPriority(out);
  return BRIDGE_OK;
}

std::size_t CBridge::childCount() const { return childBridges_.size() + childTargets_.size(); }

std::string CBridge::errorText(std::uint32_t code) const { return bridgeErrorText(code); }

std::uint32_t CBridge::getName(std::string& out) {
  out = "Unknown";
  return BRIDGE_OK;
}

bool CBridge::getInfo(std::string& name, std::int32_t& bridgeApi, std::uint32_t& transferKind, ChannelModeRecord& modes) {
  name = "Bridge";
  // Goes through the virtual getter, so a derived class that overrides it is reported with its own
  // value.
  bridgeApi = getBridgeApi();
  transferKind = 0;
  modes = ChannelModeRecord{};
  return true;
}

// ---- CBridgePopulator --------------------------------------------------------------

CBridgePopulator::CBridgePopulator() = default;

CBridgePopulator::CBridgePopulator(CDeviceDescriptor* descriptor) : CBridge(descriptor) {
  // Without a descriptor the node gets no parent, and populate and collectChildren answer
  // BRIDGE_NO_DEVICES if none is set.
  if (descriptor == nullptr) return;
  if (descriptor->bridgeApi == BRIDGE_API_ROOT)
    bridgeApi_ = BRIDGE_API_ROOT;
  else
    adoptParentOf(*descriptor);
}

// Inside a destructor the virtual call reaches this class's deleteChildren, not an override in a
// derived class, whose part is already gone.
CBridgePopulator::~CBridgePopulator() { deleteChildren(); }

void CBridgePopulator::deleteChildren() {
  // A node kept alive elsewhere (a weak reference locked across the rebuild) stays
  // usable, but without the tree: its parent link goes, and a bridge's subtree too.
  for (const auto& bridge : childBridges_) {
    bridge->parentDevice_.reset();
    if (auto* populator = dynamic_cast<CBridgePopulator*>(bridge.get())) populator->deleteChildren();
  }
  // Releasing comes after the loop, since it may destroy the bridges. A populator destroyed here
  // runs deleteChildren again from its destructor and finds its lists empty.
  childBridges_.clear();
  for (const auto& target : childTargets_) target->parentDevice_.reset();
  childTargets_.clear();
}

// Appends without clearing, so calling it twice without deleteChildren in between would list each
// node twice. Descriptors without a node are skipped, and so are those whose kind differs from
// their node's, which also keeps the static casts valid.
std::uint32_t CBridgePopulator::collectChildren() {
  CDeviceDescriptor* own = descriptor();
  if (own == nullptr || own->childCount() == 0) return BRIDGE_NO_DEVICES;
  bool collected = false;
  for (std::size_t i = 0; i < own->childCount(); ++i) {
    CDeviceDescriptor* child = own->child(i);
    const std::shared_ptr<CDevice>& node = child->device();
    if (!node) continue;
    if (child->nodeKind() == NODE_KIND_TARGET && node->nodeKind() == NODE_KIND_TARGET) {
      childTargets_.push_back(std::static_pointer_cast<CTarget>(node));
      collected = true;
    } else if (child->nodeKind() == NODE_KIND_BRIDGE && node->nodeKind() == NODE_KIND_BRIDGE) {
      childBridges_.push_back(std::static_pointer_cast<CBridge>(node));
      collected = true;
    }
  }
  return collected ? BRIDGE_OK : BRIDGE_NO_DEVICES;
}

std::uint32_t CBridgePopulator::populate(std::int32_t mode, bool identifyTargets, const ApiFilter& apiFilter) {
  CDeviceDescriptor* own = descriptor();
  if (own == nullptr) return BRIDGE_NO_DEVICES;
  if (mode != POPULATE_KEEP) deleteChildren();

  // A discovery that failed in part (one rule could not read its devices) still
  // builds what it found; the answer tells the failure all the same.
  const std::uint32_t discovered = own->discover(mode, apiFilter);
  // A broken state becomes fatal; any other discovery failure is reported as no devices.
  const std::uint32_t discoveryAnswer =
      discovered == BRIDGE_OK ? BRIDGE_OK : discovered == BRIDGE_BROKEN_STATE ? BRIDGE_FATAL : BRIDGE_NO_DEVICES;

  std::uint32_t answer = BRIDGE_NO_DEVICES;
  // Builds only into an empty bridge, so children kept by POPULATE_KEEP are not built a second
  // time.
  if (childCount() == 0) {
    CDevObjectFactory factory;
    const std::uint32_t built = factory.buildFromDescriptor(own);
    answer = built == BRIDGE_OK ? BRIDGE_OK : built == BRIDGE_NO_DEVICES ? BRIDGE_FATAL : BRIDGE_NO_DEVICES;
  }
  if (identifyTargets)
    if (auto* modifier = dynamic_cast<CDevDescModifier*>(own)) modifier->identifyAll();
  // A discovery failure outranks the build result, so a caller can get an error while the bridge
  // does hold children.
  return discoveryAnswer != BRIDGE_OK ? discoveryAnswer : answer;
}

}  // namespace QyrDIF
