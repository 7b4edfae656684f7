/*
 * Finds the adapters that belong below a descriptor by running a fixed table of rules through one
 * enumerator. Each rule the API filter allows is flattened into class and interface records,
 * loaded into the enumerator and run against either the parent itself or a temporary virtual
 * adapter. A virtual adapter joins the tree only after its rule succeeded and gave it children.
 * The tester search comes last, and only when no rule failed.
 */
#include "QyrDIF/CDeviceDiscovery.h"

#include <memory>
#include <utility>

#include "QyrDIF/COSDeviceDescriptorEnum.h"

namespace QyrDIF {

using platform::DeviceGuid;
using platform::DeviceProperty;

namespace {

// Leaves classGuid at None, since rulesToRecords reads only the interface GUID of a sub-rule.
DiscoveryRule targetRule(DeviceGuid interfaceGuid, std::int32_t commandSet, std::int32_t targetType) {
  DiscoveryRule rule;
  rule.interfaceGuid = interfaceGuid;
  rule.nodeKind = NODE_KIND_TARGET;
  rule.code = commandSet;
  rule.targetType = targetType;
  return rule;
}

DiscoveryRule adapterRule(DeviceGuid interfaceGuid, DeviceGuid classGuid, std::int32_t bridgeApi, std::int32_t targetType,
                          DeviceProperty property = DeviceProperty::None, std::string text = {},
                          std::vector<DiscoveryRule> subRules = {}) {
  DiscoveryRule rule;
  rule.interfaceGuid = interfaceGuid;
  rule.classGuid = classGuid;
  rule.nodeKind = NODE_KIND_BRIDGE;
  rule.code = bridgeApi;
  rule.targetType = targetType;
  rule.propertyCode = property;
  rule.text = std::move(text);
  rule.subRules = std::move(subRules);
  return rule;
}

}  // namespace

// Built once, on the first call; the returned reference stays valid until the program ends, so
// callers need no copy.
const std::vector<DiscoveryRule>& adapterRules() {
  static const std::vector<DiscoveryRule> rules = [] {
    const DiscoveryRule ataDisk = targetRule(DeviceGuid::DiskInterface, COMMAND_SET_ATA, TARGET_TYPE_ATA_PASS_THROUGH);
    const DiscoveryRule scsiDisk = targetRule(DeviceGuid::DiskInterface, COMMAND_SET_SCSI, TARGET_TYPE_SCSI_PASS_THROUGH);
    const DiscoveryRule rawCdb = targetRule(DeviceGuid::RawCdbInterface, COMMAND_SET_SCSI, TARGET_TYPE_SCSI_RAW_CDB);
    // Table order is run order. The second and third rules share interface and class; the second
    // names the Service property with "lsi", while the third names no property and brings two disk
    // sub-rules. discover() relies on each of these two bridge kinds appearing just once.
    return std::vector<DiscoveryRule>{
        adapterRule(DeviceGuid::NativeAdapterInterface, DeviceGuid::NativeAdapterClass, BRIDGE_API_NATIVE_HBA,
                    TARGET_TYPE_NATIVE),
        adapterRule(DeviceGuid::StoragePortInterface, DeviceGuid::ScsiAdapterClass, BRIDGE_API_SCSI_VENDOR_API_CHANNEL,
                    TARGET_TYPE_LSI_FUSION_MPI, DeviceProperty::Service, "lsi"),
        adapterRule(DeviceGuid::StoragePortInterface, DeviceGuid::ScsiAdapterClass, BRIDGE_API_SCSI_PASS_THROUGH,
                    TARGET_TYPE_NONE, DeviceProperty::None, {}, {scsiDisk, rawCdb}),
        adapterRule(DeviceGuid::StoragePortInterface, DeviceGuid::HardDiskControllerClass, BRIDGE_API_ATA_PASS_THROUGH,
                    TARGET_TYPE_NONE, DeviceProperty::None, {}, {ataDisk}),
        adapterRule(DeviceGuid::TarnwellAdapterInterface, DeviceGuid::TarnwellAdapterClass, BRIDGE_API_SCSI_TARNWELL_HBA,
                    TARGET_TYPE_TARNWELL),
    };
  }();
  return rules;
}

// Replaces whatever both vectors held. The ATA pass-through rule, for example, yields one class
// record and two interface records: its own storage port, then the disk sub-rule.
void rulesToRecords(const DiscoveryRule& rule, std::vector<DiscoveryRecord>& classRecords,
                    std::vector<DiscoveryRecord>& interfaceRecords) {
  classRecords.clear();
  interfaceRecords.clear();
  // A bridge record carries 1 in the third field and the bridge kind in the fourth; sub-rule
  // records below do the reverse, with the command set third and 1 fourth.
  const DiscoveryRecord own{rule.classGuid, rule.nodeKind, 1, rule.code, rule.targetType, rule.propertyCode, rule.text};
  classRecords.push_back(own);
  if (rule.interfaceGuid != DeviceGuid::None) {
    DiscoveryRecord record = own;
    record.guid = rule.interfaceGuid;
    interfaceRecords.push_back(record);
  }
  for (const DiscoveryRule& sub : rule.subRules)
    interfaceRecords.push_back({sub.interfaceGuid, sub.nodeKind, sub.code, 1, sub.targetType, sub.propertyCode, sub.text});
}

}  // namespace QyrDIF

using namespace QyrDIF;

// One failing rule doesn't stop the later ones, but it fixes the result at 7.
int COSDeviceDiscovery::discover(CDevDescModifier& parent, std::int32_t mode, const ApiFilter& apiFilter) {
  constexpr int kRuleFailed = 7;
  auto virtualScsi = std::make_unique<COSDeviceDescriptor>();
  virtualScsi->name = "Virtual SCSI HBA";
  virtualScsi->setNodeKind(NODE_KIND_BRIDGE);
  virtualScsi->bridgeApi = BRIDGE_API_SCSI_PASS_THROUGH;
  virtualScsi->targetType = TARGET_TYPE_NONE;
  auto virtualLsi = std::make_unique<COSDeviceDescriptor>();
  virtualLsi->name = "Virtual Vendor LSI HBA";
  virtualLsi->setNodeKind(NODE_KIND_BRIDGE);
  // This node's own kind is the HBA one, while the rule that fills it carries the channel kind,
  // and it is the channel kind that the API filter is asked about.
  virtualLsi->bridgeApi = BRIDGE_API_SCSI_VENDOR_API_HBA;
  virtualLsi->targetType = TARGET_TYPE_NONE;
  virtualLsi->setServiceText("lsi");

  int result = 0;
  COSDeviceDescriptorEnum enumerator;
  enumerator.setMode(mode);
  // For a parent of another class no adapter rule is enumerated and the result stays 0, so the
  // tester search can still run.
  const bool parentIsDeviceDescriptor = dynamic_cast<COSDeviceDescriptor*>(&parent) != nullptr;
  for (const DiscoveryRule& rule : adapterRules()) {
    if (!apiAllowed(apiFilter, rule.code)) continue;
    std::vector<DiscoveryRecord> classRecords;
    std::vector<DiscoveryRecord> interfaceRecords;
    rulesToRecords(rule, classRecords, interfaceRecords);
    enumerator.setClassRecords(classRecords);
    enumerator.setInterfaceRecords(interfaceRecords);

    // Both pointers start out set, and each is moved from at most once because its kind occurs in
    // a single rule; a second rule of the same kind would dereference null below.
    std::unique_ptr<COSDeviceDescriptor>* virtualAdapter = rule.code == BRIDGE_API_SCSI_VENDOR_API_CHANNEL ? &virtualLsi
                                                           : rule.code == BRIDGE_API_SCSI_PASS_THROUGH     ? &virtualScsi
                                                                                                          : nullptr;
    if (!parentIsDeviceDescriptor) continue;
    CDevDescModifier& below = virtualAdapter != nullptr ? static_cast<CDevDescModifier&>(**virtualAdapter) : parent;
    if (enumerator.run(below) != 0) {
      // Skips the attachment too, so a virtual adapter whose run failed is destroyed on return
      // with anything it had collected.
      result = kRuleFailed;
      continue;
    }
    // The parent link is set before the move, which leaves the local pointer null. An adapter
    // without children stays here and is destroyed on return.
    if (virtualAdapter != nullptr && (*virtualAdapter)->childCount() > 0) {
      (*virtualAdapter)->setParent(&parent);
      parent.addChild(std::move(*virtualAdapter));
    }
  }
  if (result == 0 && apiAllowed(apiFilter, BRIDGE_API_SCSI_VOKHAL_ZOV)) result = discoverTesters(parent, mode);
  return result;
}
