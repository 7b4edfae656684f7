// One record of a discovery rule: how a device node that matches it becomes a
// descriptor. Class records name a setup class, interface records an interface.
#pragma once

#include <cstdint>
#include <string>

#include "QyrDIF/QyrDIFCodes.h"
#include "platform/DeviceEnumeration.h"

namespace QyrDIF {

struct DiscoveryRecord {
  platform::DeviceGuid guid = platform::DeviceGuid::None;
  std::int32_t nodeKind = NODE_KIND_DEVICE;  // 1 target, 2 bridge
  std::int32_t commandSet = 1;               // a target's command set; 1 for bridges
  std::int32_t bridgeApi = 1;                // a bridge's kind; 1 for targets
  std::int32_t targetType = TARGET_TYPE_NONE;
  platform::DeviceProperty propertyCode = platform::DeviceProperty::None;  // read into extraPropertyText
  // Kept only when extraPropertyText contains it (case-sensitive); empty: always.
  std::string text;
};

// A device node as the enumeration holds it: its class and instance; an empty
// instance marks a descriptor that stands for no device node.
struct DevInfoData {
  platform::DeviceGuid classGuid = platform::DeviceGuid::None;
  std::string devInst;
};

}  // namespace QyrDIF
