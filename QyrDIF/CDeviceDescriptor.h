// Device descriptors: what discovery knows of one node of a thread's device tree
// before and after the node's object exists. The descriptor tree is built first,
// the object tree from it; the device panel shows the descriptor tree.
//
// A descriptor owns its child descriptors; it shares its node with the parent
// bridge that collected it. Destroying a descriptor destroys its children and
// drops its share of the node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QyrDIF/DiscoveryRecord.h"
#include "QyrDIF/QyrDIFCodes.h"
#include "engine/RefCountPtr.h"

namespace QyrDIF {

class CDevice;

class CDeviceDescriptor {
 public:
  CDeviceDescriptor();
  virtual ~CDeviceDescriptor();
  CDeviceDescriptor(const CDeviceDescriptor&) = delete;
  CDeviceDescriptor& operator=(const CDeviceDescriptor&) = delete;

  virtual std::uint32_t getChild(std::size_t index, CDeviceDescriptor*& out) = 0;
  virtual std::uint32_t discover(std::int32_t mode, const ApiFilter& apiFilter) = 0;

  // Kind 1 keeps the command sets and clears the bridge kind; kind 2 keeps the
  // bridge kind and clears the command sets; any other clears both.
  void setNodeKind(std::int32_t kind);
  std::int32_t nodeKind() const { return nodeKind_; }

  CDeviceDescriptor* parent() const { return parent_; }
  void setParent(CDeviceDescriptor* parent) { parent_ = parent; }
  std::size_t childCount() const { return children_.size(); }
  CDeviceDescriptor* child(std::size_t index) const { return index < children_.size() ? children_[index].get() : nullptr; }

  // The node built for this descriptor; none before the factory ran.
  const std::shared_ptr<CDevice>& device() const { return device_; }
  void setDevice(std::shared_ptr<CDevice> device);

  std::string name;               // the display name
  std::string modelText;          // handed to a target built from this descriptor
  std::string devicePath;         // the path a driver handle is opened by
  std::string instanceId;         // the device node's identity
  std::string extraPropertyText;  // the property a discovery rule asked for
  std::uint32_t portNumber = 0;
  std::uint32_t pathId = 0;
  std::uint32_t targetId = 0;
  std::uint32_t lun = 0;
  std::vector<std::int32_t> commandSets;  // a target's: 6 SCSI, 7 ATA
  std::int32_t bridgeApi = 0;             // a bridge's kind
  std::int32_t targetType = 0;            // 1 none, else a target kind
  bool isProtected = true;                // a target built from it starts not safe to write
  std::int32_t queueDepth = 1;            // a native channel's queue depth

 protected:
  std::vector<std::unique_ptr<CDeviceDescriptor>> children_;

 private:
  std::int32_t nodeKind_ = NODE_KIND_DEVICE;
  CDeviceDescriptor* parent_ = nullptr;  // not owned
  std::shared_ptr<CDevice> device_;
};

class CDevDescModifier : public CDeviceDescriptor {
 public:
  CDevDescModifier() = default;
  ~CDevDescModifier() override = default;

  // 6 when index is not below the number of children.
  std::uint32_t getChild(std::size_t index, CDeviceDescriptor*& out) override;
  // Modes 0 and 1 rediscover from scratch, mode 2 keeps children it has; the
  // device discovery runs below this descriptor. Another mode: 9, nothing changes.
  std::uint32_t discover(std::int32_t mode, const ApiFilter& apiFilter) override;
  // Destroys every child descriptor.
  virtual void clearChildren();
  // A new, unattached descriptor of the class that (type, code) selects; 9 when
  // none could be made.
  virtual std::uint32_t createChildDescriptor(std::unique_ptr<CDeviceDescriptor>& out, std::int32_t type,
                                              std::int32_t code);
  virtual std::uint32_t getChildAt(std::size_t index, CDeviceDescriptor*& out);
  // Replaces the child at index, destroying the descriptor it replaces. 3 for no
  // descriptor, 6 for an index out of range.
  virtual std::uint32_t setChild(std::size_t index, std::unique_ptr<CDeviceDescriptor> descriptor);
  // A descriptor below this one (not this one) with the same device path, instance
  // id, name and extra property text as `other`.
  virtual bool containsEquivalent(const CDeviceDescriptor* other) const;
  // Identifies every target of the subtree, children first; answers 0.
  virtual std::uint32_t identifyAll();

  void addChild(std::unique_ptr<CDeviceDescriptor> child);
  // Takes a child out of the list, for its new owner.
  std::unique_ptr<CDeviceDescriptor> takeChild(std::size_t index);

 protected:
  // Runs the machine's device discovery below this descriptor: 0, or 9.
  std::uint32_t runDiscovery(std::int32_t mode, const ApiFilter& apiFilter);
};

}  // namespace QyrDIF

// A device node of the machine, and the per-thread root.
class COSDeviceDescriptor : public QyrDIF::CDevDescModifier {
 public:
  COSDeviceDescriptor();
  ~COSDeviceDescriptor() override;

  // A descriptor of a device node walks the node's child nodes, whatever the mode;
  // any other as CDevDescModifier.
  std::uint32_t discover(std::int32_t mode, const QyrDIF::ApiFilter& apiFilter) override;

  virtual void setClassRules(const std::vector<QyrDIF::DiscoveryRecord>& rules) { classRules_ = rules; }
  virtual void setInterfaceRules(const std::vector<QyrDIF::DiscoveryRecord>& rules) { interfaceRules_ = rules; }
  virtual void setDevInfoData(const QyrDIF::DevInfoData& data) { devInfo_ = data; }
  virtual QyrDIF::DevInfoData getDevInfoData() const { return devInfo_; }
  virtual std::string getServiceText() const { return serviceText_; }
  virtual void setServiceText(const std::string& text) { serviceText_ = text; }

  const std::vector<QyrDIF::DiscoveryRecord>& classRules() const { return classRules_; }
  const std::vector<QyrDIF::DiscoveryRecord>& interfaceRules() const { return interfaceRules_; }
  bool isDeviceNode() const { return !devInfo_.devInst.empty(); }

 private:
  std::vector<QyrDIF::DiscoveryRecord> classRules_;
  std::vector<QyrDIF::DiscoveryRecord> interfaceRules_;
  QyrDIF::DevInfoData devInfo_;
  std::string serviceText_;
};

// ---- the adapter descriptors of the maker's own drivers -------------------------
// Each asks its adapter's object (built for the time of the call when it has none)
// how many children it has.

class CNativeHbaDeviceDescriptor : public QyrDIF::CDevDescModifier {
 public:
  CNativeHbaDeviceDescriptor(std::string displayName, std::int32_t code);
  std::uint32_t discover(std::int32_t mode, const QyrDIF::ApiFilter& apiFilter) override;
};

class CNativeChannelDeviceDescriptor : public QyrDIF::CDevDescModifier {
 public:
  CNativeChannelDeviceDescriptor(std::string displayName, std::int32_t code);
  std::uint32_t discover(std::int32_t mode, const QyrDIF::ApiFilter& apiFilter) override;
};

class CScsiTarnwellHbaDeviceDescriptor : public QyrDIF::CDevDescModifier {
 public:
  CScsiTarnwellHbaDeviceDescriptor();
  std::uint32_t discover(std::int32_t mode, const QyrDIF::ApiFilter& apiFilter) override;
};

class CScsiTarnwellChannelDeviceDescriptor : public QyrDIF::CDevDescModifier {
 public:
  CScsiTarnwellChannelDeviceDescriptor();
  std::uint32_t discover(std::int32_t mode, const QyrDIF::ApiFilter& apiFilter) override;
};

class CChannelDeviceDescriptor : public QyrDIF::CDevDescModifier {
 public:
  CChannelDeviceDescriptor(std::string displayName, std::int32_t code, std::int32_t type);
  std::uint32_t discover(std::int32_t mode, const QyrDIF::ApiFilter& apiFilter) override;

  // The channel's handles of its targets, by target index (0: closed). The channel
  // fills it when it lists its disks; it outlives the channel object built for
  // that listing, so the targets built later find their handles.
  std::vector<std::uint32_t> targetTable;
};

// The thread's root descriptor comes from the per-thread registry.
template <>
struct IsPerThread<COSDeviceDescriptor> : std::true_type {};
