/*
 * Turns the lab model into a tree of device nodes and answers enumeration queries from it. The
 * constructor builds nodes_ once, keyed by instance id; describe, children and reenumerate look
 * ids up there, while listClass and scsiPorts walk the model's adapters directly. A walk starts
 * with ids from listClass, follows children downwards and asks describe for each node's names and
 * interface paths. Nodes hold plain pointers into the model, which lab_ keeps alive.
 */
#include "sim/LabDeviceSource.h"

#include <utility>

namespace sim {

using platform::DeviceGuid;

// With a null lab nodes_ stays empty, so every id lookup misses.
LabDeviceSource::LabDeviceSource(std::shared_ptr<const LabModel> lab) : lab_(std::move(lab)) {
  if (!lab_) return;
  // Links each drive both ways: its id goes into the parent's children and its own node into
  // nodes_. The parent is still a local here, so it must be stored only after this has run.
  auto addDrives = [this](const LabAdapter& adapter, const LabChannel* channel, const std::vector<LabDrive>& drives,
                          Node& parent) {
    for (const LabDrive& drive : drives) {
      const std::string id = instanceIdOf(drive);
      parent.children.push_back(id);
      nodes_[id] = Node{&adapter, channel, &drive, {}};
    }
  };
  for (const LabAdapter& adapter : lab_->adapters) {
    if (adapter.kind == AdapterKind::Usb) continue;  // reached through the USB external drive list alone
    const std::string id = instanceIdOf(adapter);
    Node node{&adapter, nullptr, nullptr, {}};
    switch (adapter.kind) {
      // Only an adapter's direct drives become nodes; the disks inside an lsi adapter's volumes
      // get none.
      case AdapterKind::Scsi:
      case AdapterKind::Lsi:
        addDrives(adapter, nullptr, adapter.drives, node);
        break;
      case AdapterKind::Ata:
        for (std::size_t c = 0; c < adapter.channels.size(); ++c) {
          const LabChannel& channel = adapter.channels[c];
          // Channels have no key of their own, so the id uses the position: the second channel of
          // "lab:hba@1f" is "lab:hba@1f/channel1".
          const std::string channelId = id + "/channel" + std::to_string(c);
          Node channelNode{&adapter, &channel, nullptr, {}};
          addDrives(adapter, &channel, channel.drives, channelNode);
          node.children.push_back(channelId);
          nodes_[channelId] = std::move(channelNode);
        }
        break;
      // These adapters get a node without children, so describe still answers for them.
      case AdapterKind::Native:
      case AdapterKind::Tarnwell:
      case AdapterKind::Tester:
      case AdapterKind::Usb:
        break;
    }
    nodes_[id] = std::move(node);
  }
}

// Tests the prefix alone: an id starting with "lab:" is owned even when no node has it, and
// describe then reports it gone.
bool LabDeviceSource::owns(const std::string& instanceId) const { return instanceId.compare(0, 4, "lab:") == 0; }

// Appends to instanceIds and keeps what is there. A class without a case adds nothing and still
// succeeds.
int LabDeviceSource::listClass(DeviceGuid setupClass, std::vector<std::string>& instanceIds) {
  if (!lab_) return platform::kDeviceOk;
  for (const LabAdapter& adapter : lab_->adapters) {
    bool listed = false;
    switch (setupClass) {
      case DeviceGuid::ScsiAdapterClass:
        listed = adapter.kind == AdapterKind::Scsi || adapter.kind == AdapterKind::Lsi;
        break;
      case DeviceGuid::HardDiskControllerClass:
        listed = adapter.kind == AdapterKind::Ata;
        break;
      case DeviceGuid::NativeAdapterClass:
        listed = adapter.kind == AdapterKind::Native;
        break;
      case DeviceGuid::TarnwellAdapterClass:
        listed = adapter.kind == AdapterKind::Tarnwell;
        break;
      default:
        break;
    }
    if (listed) instanceIds.push_back(instanceIdOf(adapter));
  }
  return platform::kDeviceOk;
}

// Leaves out untouched when the id is unknown, since the answer is built in a local and moved over
// at the end.
int LabDeviceSource::describe(const std::string& instanceId, platform::DeviceNodeInfo& out) {
  const auto it = nodes_.find(instanceId);
  if (it == nodes_.end()) return platform::kDeviceGone;
  const Node& node = it->second;
  platform::DeviceNodeInfo info;
  info.instanceId = instanceId;
  // The order of these tests matters: a drive on an ata channel has all three pointers set, and a
  // channel has its adapter set too, so the most specific pointer is tried first.
  if (node.drive != nullptr) {
    const LabDrive& drive = *node.drive;
    const std::string vendor = drive.type == DriveType::Ata ? "ATA" : drive.vendor;
    // The space is added only when both parts exist: an ata drive with product "X1" becomes "ATA
    // X1", an empty vendor leaves "X1".
    info.friendlyName = vendor.empty() ? drive.product : drive.product.empty() ? vendor : vendor + " " + drive.product;
    info.description = "Simulated disk " + drive.key;
    if (drive.attach == DriveAttach::RawCdb) {
      info.interfaces.push_back({DeviceGuid::RawCdbInterface, devicePathOf(drive)});
    } else {
      info.service = "sd";
      info.interfaces.push_back({DeviceGuid::DiskInterface, devicePathOf(drive)});
    }
  } else if (node.channel != nullptr) {
    info.description = node.channel->name;
    info.service = node.adapter->driver;
  } else {
    const LabAdapter& adapter = *node.adapter;
    info.description = adapter.name;
    info.service = adapter.driver;
    // An lsi adapter's miniport is opened by the adapter's storage-port path.
    if (adapter.kind == AdapterKind::Lsi)
      info.interfaces.push_back({DeviceGuid::StoragePortInterface, "sim:" + adapter.key});
    if (adapter.kind == AdapterKind::Native)
      info.interfaces.push_back({DeviceGuid::NativeAdapterInterface, "sim:" + adapter.key});
    if (adapter.kind == AdapterKind::Tarnwell)
      info.interfaces.push_back({DeviceGuid::TarnwellAdapterInterface, "sim:" + adapter.key});
  }
  out = std::move(info);
  return platform::kDeviceOk;
}

// A leaf succeeds with nothing appended, which tells it apart from an unknown id.
int LabDeviceSource::children(const std::string& instanceId, std::vector<std::string>& out) {
  const auto it = nodes_.find(instanceId);
  if (it == nodes_.end()) return platform::kDeviceGone;
  out.insert(out.end(), it->second.children.begin(), it->second.children.end());
  return platform::kDeviceOk;
}

int LabDeviceSource::reenumerate(const std::string& instanceId) {
  if (nodes_.find(instanceId) == nodes_.end()) return platform::kDeviceFailed;
  // The lock covers only the counters; nodes_ does not change after construction and is read
  // without it.
  std::lock_guard lock(countsMutex_);
  ++reenumerations_[instanceId];
  return platform::kDeviceOk;
}

std::uint32_t LabDeviceSource::reenumerateCount(const std::string& instanceId) const {
  std::lock_guard lock(countsMutex_);
  const auto it = reenumerations_.find(instanceId);
  return it == reenumerations_.end() ? 0 : it->second;
}

// Gives one entry per matching adapter, so two adapters with the same driver appear twice.
void LabDeviceSource::scsiPorts(std::vector<platform::ScsiPortInfo>& out) {
  if (!lab_) return;
  for (const LabAdapter& adapter : lab_->adapters)
    if (adapter.kind == AdapterKind::Scsi || adapter.kind == AdapterKind::Lsi || adapter.kind == AdapterKind::Tester)
      out.push_back({adapter.driver});
}

}  // namespace sim
