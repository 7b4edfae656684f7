/*
 * Turns the device nodes that discovery records describe into child descriptors. run picks one of
 * two paths: enumerateClasses lists the devices of one class record after another, while
 * walkChildren goes through the child nodes of a single device node. Both create a child, let
 * fillFromRecords fill it, hand it the rules, and have it discover before it is attached to its
 * parent. The methods work through shared state: the current class and interface record, their
 * indexes and three device sets. A record must therefore be current before openSet runs, and a set
 * must be open before it is read.
 */
#include "QyrDIF/COSDeviceDescriptorEnum.h"

#include <utility>

using namespace QyrDIF;

namespace {

// The end of a record list has no constant here: nextClassRecord and nextInterfaceRecord answer it
// with a literal 2.
constexpr int kOk = 0;
constexpr int kNoInstanceId = 1;
constexpr int kDuplicate = 3;
constexpr int kNoRecords = 5;
constexpr int kNotDescribed = 6;
constexpr int kNoMoreItems = 7;
constexpr int kNoChildren = 8;
constexpr int kFailed = 9;

// An empty result covers both a node without the property and the code None; readProperties rules
// out None first, so it can take empty as missing.
std::string propertyText(const platform::DeviceNodeInfo& node, platform::DeviceProperty property) {
  switch (property) {
    case platform::DeviceProperty::DeviceDesc: return node.description;
    case platform::DeviceProperty::Service: return node.service;
    case platform::DeviceProperty::FriendlyName: return node.friendlyName;
    case platform::DeviceProperty::None: break;
  }
  return {};
}

}  // namespace

COSDeviceDescriptorEnum::COSDeviceDescriptorEnum() : tree_(platform::DeviceTree::installed()) {
  classRecords_.reserve(5);
  interfaceRecords_.reserve(5);
}

COSDeviceDescriptorEnum::COSDeviceDescriptorEnum(platform::DeviceTree tree) : tree_(std::move(tree)) {
  classRecords_.reserve(5);
  interfaceRecords_.reserve(5);
}

void COSDeviceDescriptorEnum::setClassRecords(const std::vector<DiscoveryRecord>& records) { classRecords_ = records; }

void COSDeviceDescriptorEnum::setInterfaceRecords(const std::vector<DiscoveryRecord>& records) {
  interfaceRecords_ = records;
}

void COSDeviceDescriptorEnum::setMode(std::int32_t mode) { mode_ = mode; }

// With an empty list the current record keeps its former value, so enumerateClasses checks for
// records before it calls this.
void COSDeviceDescriptorEnum::firstClassRecord() {
  classIndex_ = 0;
  if (!classRecords_.empty()) currentClassRecord_ = classRecords_[0];
}

// At the end the index and the current record stay on the last entry. With 3 records and index 2,
// 2 + 1 >= 3 gives 2; an empty list gives it too, since 1 >= 0.
int COSDeviceDescriptorEnum::nextClassRecord() {
  if (classIndex_ + 1 >= classRecords_.size()) return 2;
  currentClassRecord_ = classRecords_[++classIndex_];
  return kOk;
}

void COSDeviceDescriptorEnum::firstInterfaceRecord() {
  interfaceIndex_ = 0;
  if (!interfaceRecords_.empty()) currentInterfaceRecord_ = interfaceRecords_[0];
}

int COSDeviceDescriptorEnum::nextInterfaceRecord() {
  if (interfaceIndex_ + 1 >= interfaceRecords_.size()) return 2;
  currentInterfaceRecord_ = interfaceRecords_[++interfaceIndex_];
  return kOk;
}

// ---- primitives ----------------------------------------------------------------------

int COSDeviceDescriptorEnum::openSet(bool interfaceMode, const std::string& enumerator) {
  DeviceSet& set = interfaceMode ? interfaceSet_ : classSet_;
  // Cleared before anything can fail, so a failed open leaves a closed, empty set and not the
  // previous device's data.
  set = DeviceSet{};
  if (interfaceMode) {
    platform::DeviceNodeInfo node;
    if (tree_.describe(enumerator, node) != platform::kDeviceOk) return kFailed;
    for (const auto& exposed : node.interfaces)
      if (exposed.interfaceClass == currentInterfaceRecord_.guid) set.interfaces.push_back(exposed);
    // The device is listed when at least one interface matches the current record. Without a match
    // the set still opens with 0, and the caller learns of it from enumInterface or enumDevice,
    // which answer 7.
    if (!set.interfaces.empty()) set.devices.push_back({currentInterfaceRecord_.guid, enumerator});
    set.node = std::move(node);
  } else {
    std::vector<std::string> ids;
    if (tree_.listClass(currentClassRecord_.guid, ids) != platform::kDeviceOk) return kFailed;
    for (std::string& id : ids) set.devices.push_back({currentClassRecord_.guid, std::move(id)});
  }
  set.open = true;
  return kOk;
}

int COSDeviceDescriptorEnum::enumDevice(DevInfoData& out, std::size_t index, bool interfaceMode) {
  const DeviceSet& set = interfaceMode ? interfaceSet_ : classSet_;
  // A set that is not open reads as an empty one, so a loop over it ends at once; enumInterface
  // answers 9 for that case instead.
  if (!set.open || index >= set.devices.size()) return kNoMoreItems;
  out = set.devices[index];
  return kOk;
}

int COSDeviceDescriptorEnum::enumInterface(platform::DeviceInterfaceInfo& out, std::size_t index) {
  if (!interfaceSet_.open) return kFailed;
  if (index >= interfaceSet_.interfaces.size()) return kNoMoreItems;
  out = interfaceSet_.interfaces[index];
  return kOk;
}

// The device handle is itself the instance id, so this just rejects an empty one and copies the
// rest.
int COSDeviceDescriptorEnum::getInstanceId(std::string& out, const std::string& devInst) {
  if (devInst.empty()) return kFailed;
  out = devInst;
  return kOk;
}

int COSDeviceDescriptorEnum::openDeviceByInstance(DevInfoData& out, const std::string& devInst) {
  std::string id;
  if (const int code = getInstanceId(id, devInst); code != kOk) return code;
  singleDeviceSet_ = DeviceSet{};
  platform::DeviceNodeInfo node;
  const int described = tree_.describe(id, node);
  // A vanished node gets its own code so that walkChildren can skip it, while another failure ends
  // the walk.
  if (described == platform::kDeviceGone) return kNoMoreItems;
  if (described != platform::kDeviceOk) return kFailed;
  singleDeviceSet_.open = true;
  singleDeviceSet_.devices.push_back({platform::DeviceGuid::None, id});
  singleDeviceSet_.node = std::move(node);
  out = singleDeviceSet_.devices.front();
  return kOk;
}

// Searches from interfaceIndex_ onward, not from the start of the list, so the caller positions
// the index first. On success the index and the current record both name the match; on failure the
// index is unchanged, though the current record may have moved.
int COSDeviceDescriptorEnum::getInterfacePath(const std::string& instanceId, std::string& path) {
  path.clear();
  if (instanceId.empty()) return kNoInstanceId;
  int last = kNoMoreItems;
  for (std::size_t k = interfaceIndex_; k < interfaceRecords_.size(); ++k) {
    // openSet compares the node's interfaces with the guid of the current record, so this has to
    // be set first.
    currentInterfaceRecord_ = interfaceRecords_[k];
    last = openSet(true, instanceId);
    if (last != kOk) continue;
    platform::DeviceInterfaceInfo exposed;
    last = enumInterface(exposed, 0);
    if (last != kOk) continue;
    interfaceIndex_ = k;
    if (exposed.path.empty()) return kFailed;
    path = exposed.path;
    return kOk;
  }
  // The code of the last record tried, or 7 when the index was already past the end.
  return last;
}

// Reads from the set opened last for the mode, so openSet or openDeviceByInstance must have run
// for this same device. Everything that can fail is checked before the descriptor is first
// written: a record that does not fit leaves it untouched, and the next record can be tried on the
// same descriptor.
int COSDeviceDescriptorEnum::readProperties(CDeviceDescriptor& descriptor, const DevInfoData& data, bool interfaceMode) {
  const DeviceSet& set = interfaceMode ? interfaceSet_ : singleDeviceSet_;
  // Guards against a set that is closed, empty or left over from another node.
  if (!set.open || set.devices.empty() || set.devices.front().devInst != data.devInst) return kFailed;
  const DiscoveryRecord& record = interfaceMode ? currentInterfaceRecord_ : currentClassRecord_;
  // A node without a friendly name is named by its description.
  const std::string name = set.node.friendlyName.empty() ? set.node.description : set.node.friendlyName;
  if (name.empty()) return kFailed;
  const platform::DeviceProperty property = currentInterfaceRecord_.propertyCode;
  std::string extra;
  if (property != platform::DeviceProperty::None) {
    extra = propertyText(set.node, property);
    if (extra.empty()) return kFailed;  // the node has no such property
  }
  descriptor.name = name;
  descriptor.setNodeKind(record.nodeKind);
  // This appends rather than assigns, so a second successful call on one descriptor would add a
  // second command set.
  if (record.nodeKind == NODE_KIND_TARGET) descriptor.commandSets.push_back(record.commandSet);
  if (record.nodeKind == NODE_KIND_BRIDGE) descriptor.bridgeApi = record.bridgeApi;
  descriptor.targetType = record.targetType;
  if (property != platform::DeviceProperty::None) descriptor.extraPropertyText = extra;
  return kOk;
}

// ---- composites ---------------------------------------------------------------------

int COSDeviceDescriptorEnum::fillFromInterfaceRecord(CDeviceDescriptor& descriptor, const DevInfoData& data) {
  std::string id;
  std::string path;
  if (const int code = getInstanceId(id, data.devInst); code != kOk) return code;
  // The index already stands on the wanted record when fillFromRecords calls, so this finds that
  // record again and makes it current for the steps below.
  if (const int code = getInterfacePath(id, path); code != kOk) return code;
  if (const int code = openSet(true, id); code != kOk) return code;
  DevInfoData exposing;
  if (const int code = enumDevice(exposing, 0, true); code != kOk) return code;
  if (const int code = readProperties(descriptor, exposing, true); code != kOk) return code;
  // Path and id are set last, so they appear only on a descriptor whose properties were read.
  descriptor.devicePath = path;
  descriptor.instanceId = id;
  return kOk;
}

// Opens the node in singleDeviceSet_ and leaves classSet_ alone, because enumerateClasses is still
// stepping through that set while this runs.
int COSDeviceDescriptorEnum::fillFromClassRecord(CDeviceDescriptor& descriptor, const DevInfoData& data) {
  DevInfoData single;
  if (const int code = openDeviceByInstance(single, data.devInst); code != kOk) return code;
  if (const int code = readProperties(descriptor, single, false); code != kOk) return code;
  std::string id;
  const int code = getInstanceId(id, single.devInst);
  if (code == kOk) descriptor.instanceId = id;
  return code;
}

int COSDeviceDescriptorEnum::fillFromRecords(CDeviceDescriptor& descriptor, const DevInfoData& data) {
  if (interfaceRecords_.empty()) return kNoRecords;
  // The interface records in list order, each tried once: the first the node
  // exposes and that describes it wins.
  std::string id;
  // A node with an empty id skips the interface records and goes on to the class records.
  if (getInstanceId(id, data.devInst) == kOk) {
    std::size_t start = 0;
    while (start < interfaceRecords_.size()) {
      interfaceIndex_ = start;
      currentInterfaceRecord_ = interfaceRecords_[start];
      std::string path;
      if (getInterfacePath(id, path) != kOk) break;
      const std::size_t found = interfaceIndex_;
      if (fillFromInterfaceRecord(descriptor, data) == kOk) return kOk;
      // Continues behind the record that matched but could not describe the node. If the node
      // exposes records 1 and 3 of 5, the search from 0 finds 1; should that fail, it resumes at 2
      // and finds 3, then at 4.
      start = found + 1;
    }
  }
  // Otherwise the first class record that describes it.
  const DiscoveryRecord savedRecord = currentClassRecord_;
  const std::size_t savedIndex = classIndex_;
  int answer = kNotDescribed;
  for (std::size_t k = 0; k < classRecords_.size(); ++k) {
    currentClassRecord_ = classRecords_[k];
    classIndex_ = k;
    if (fillFromClassRecord(descriptor, data) == kOk) {
      answer = kOk;
      break;
    }
  }
  currentClassRecord_ = savedRecord;
  classIndex_ = savedIndex;
  return answer;
}

// Has to run before discover: run reads the node back from the descriptor to walk below it.
// Descriptors of another type are left as they are.
void COSDeviceDescriptorEnum::prepareChild(CDeviceDescriptor& child, const DevInfoData& data) const {
  if (auto* node = dynamic_cast<COSDeviceDescriptor*>(&child)) {
    node->setDevInfoData(data);
    node->setClassRules(classRecords_);
    node->setInterfaceRules(interfaceRecords_);
  }
}

int COSDeviceDescriptorEnum::enumerateClasses(CDevDescModifier& parent) {
  if (classRecords_.empty()) return kNoRecords;
  firstClassRecord();
  int result = kOk;
  for (;;) {
    const int recordCode = openSet(false, std::string());
    // A class that cannot be listed is passed over and the next record still gets its turn.
    if (recordCode == kOk) {
      for (std::size_t index = 0;; ++index) {
        DevInfoData data;
        const int listed = enumDevice(data, index, false);
        if (listed == kNoMoreItems) break;
        if (listed != kOk) continue;
        std::unique_ptr<CDeviceDescriptor> child;
        if (parent.createChildDescriptor(child, currentClassRecord_.targetType, currentClassRecord_.bridgeApi) != kOk)
          continue;
        if (fillFromRecords(*child, data) != kOk) continue;
        const std::string& text = currentInterfaceRecord_.text;
        if (!text.empty() && child->extraPropertyText.find(text) == std::string::npos) continue;  // the record's text is not there
        prepareChild(*child, data);
        // The parent is set ahead of discover because walkChildren looks through it for an
        // equivalent node; the child joins the parent's list only after that check.
        child->setParent(&parent);
        // A node already in the tree comes back as 9 and is dropped.
        if (child->discover(mode_, std::nullopt) == kFailed) continue;
        parent.addChild(std::move(child));
      }
    }
    // Overwritten for each record, so the caller receives the code of the last class listed.
    result = recordCode;
    if (nextClassRecord() == 2) break;
  }
  return result;
}

// Returns 3, 8 or 9 before any child is handled. After that, a child that cannot be opened or
// created ends the walk with 9, and children added before it stay in the tree.
int COSDeviceDescriptorEnum::walkChildren(CDevDescModifier& descriptor, const DevInfoData& data) {
  // A node that an earlier rule already placed is not walked again.
  if (const auto* parent = dynamic_cast<const CDevDescModifier*>(descriptor.parent()))
    if (parent->containsEquivalent(&descriptor)) return kDuplicate;
  // The refresh comes before the list is read, so that the list reflects it.
  if (mode_ == POPULATE_REENUMERATE && tree_.reenumerate(data.devInst) != platform::kDeviceOk) return kFailed;
  std::vector<std::string> children;
  if (tree_.children(data.devInst, children) != platform::kDeviceOk) return kFailed;
  if (children.empty()) return kNoChildren;

  int code = kOk;
  for (const std::string& childId : children) {
    DevInfoData childData;
    code = openDeviceByInstance(childData, childId);
    if (code == kNoMoreItems) {  // gone since the list was read
      code = kOk;
      continue;
    }
    if (code != kOk) {
      code = kFailed;
      break;
    }
    std::unique_ptr<CDeviceDescriptor> child;
    if (descriptor.createChildDescriptor(child, currentClassRecord_.targetType, currentClassRecord_.bridgeApi) != kOk) {
      code = kFailed;
      break;
    }
    const int filled = fillFromRecords(*child, childData);
    if (filled != kOk) {
      // A child that no record describes is left out and counts as success. Code 5 is kept as the
      // result without ending the walk.
      code = filled == kNotDescribed ? kOk : filled;
      if (code == kFailed) break;
      continue;
    }
    prepareChild(*child, childData);
    child->setParent(&descriptor);
    child->discover(mode_, std::nullopt);  // a child's own discovery never stops the walk
    // Added whatever discover returned, unlike in enumerateClasses, where 9 drops the child.
    descriptor.addChild(std::move(child));
  }
  return code;
}

int COSDeviceDescriptorEnum::run(CDevDescModifier& descriptor) {
  // A COSDeviceDescriptor that does not stand for a device node takes the class path, as other
  // descriptor types do.
  if (auto* node = dynamic_cast<COSDeviceDescriptor*>(&descriptor); node != nullptr && node->isDeviceNode())
    return walkChildren(descriptor, node->getDevInfoData());
  return enumerateClasses(descriptor);
}
