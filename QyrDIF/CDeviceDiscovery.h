// Device discovery: which of the machine's devices become part of a thread's
// device tree, and where they hang.
//
// The adapter rules run in this order, each only when the API filter allows its
// kind: 1 native adapters (12), 2 LSI adapters (14, under "Virtual Vendor LSI
// HBA"), 3 SCSI pass-through adapters (4, under "Virtual SCSI HBA"), 4 ATA
// pass-through controllers (3), 5 the maker's host adapters (10); then the tester
// (11). A virtual adapter that found nothing is not attached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/DiscoveryRecord.h"
#include "QyrDIF/QyrDIFCodes.h"
#include "platform/DeviceEnumeration.h"

namespace QyrDIF {

class CDeviceDiscovery {
 public:
  virtual ~CDeviceDiscovery() = default;
  // 0 when every rule ran, 7 when one failed (the tree holds what the others found).
  virtual int discover(CDevDescModifier& parent, std::int32_t mode, const ApiFilter& apiFilter) = 0;
};

// A rule: for a bridge rule `code` is the bridge kind, for a target rule the
// command set.
struct DiscoveryRule {
  platform::DeviceGuid interfaceGuid = platform::DeviceGuid::None;
  platform::DeviceGuid classGuid = platform::DeviceGuid::None;
  std::int32_t nodeKind = NODE_KIND_BRIDGE;
  std::int32_t code = 0;
  std::int32_t targetType = TARGET_TYPE_NONE;
  platform::DeviceProperty propertyCode = platform::DeviceProperty::None;
  std::string text;
  std::vector<DiscoveryRule> subRules;
};

// The records a rule loads into an enumerator: one class record, an interface
// record when the rule names an interface, one interface record per sub-rule.
void rulesToRecords(const DiscoveryRule& rule, std::vector<DiscoveryRecord>& classRecords,
                    std::vector<DiscoveryRecord>& interfaceRecords);

// The five adapter rules in the order they run.
const std::vector<DiscoveryRule>& adapterRules();

// The kind of a SCSI port for the tester: 2 when its driver is "BexilLSI", 1 when
// it is "BexilLp" (either without regard to case), else 0; the ordinal counts the
// earlier ports of the same kind (0 for kind 0).
struct ScsiPortKind {
  int kind = 0;
  std::uint32_t ordinal = 0;
};
std::vector<ScsiPortKind> scsiPortKinds(const std::vector<platform::ScsiPortInfo>& ports);

// Whether a tester drive answers an INQUIRY sent through the loaded tester library.
bool probeTesterDevice(std::uint32_t deviceHandle);

}  // namespace QyrDIF

class COSDeviceDiscovery : public QyrDIF::CDeviceDiscovery {
 public:
  int discover(QyrDIF::CDevDescModifier& parent, std::int32_t mode, const QyrDIF::ApiFilter& apiFilter) override;

 private:
  // The tester's adapters and drives through the tester library: nothing without
  // the library and both sibling libraries; 7 when a library call fails.
  int discoverTesters(QyrDIF::CDeviceDescriptor& parent, std::int32_t mode);
};
