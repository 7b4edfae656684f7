/*
 * Sets which bridge interface each plain bridge reports: the SCSI one copies its descriptor's, the
 * ATA one fixes its own.
 */
#include "QyrDIF/CScsiBridge.h"

#include "QyrDIF/CDeviceDescriptor.h"

CScsiBridge::CScsiBridge(QyrDIF::CDeviceDescriptor* descriptor) : CBridgePopulator(descriptor) {
  if (descriptor != nullptr) bridgeApi_ = descriptor->bridgeApi;
}

namespace QyrDIF {

CAtaBridge::CAtaBridge(CDeviceDescriptor* descriptor) : CBridgePopulator(descriptor) {
  bridgeApi_ = BRIDGE_API_ATA_PASS_THROUGH;
}

}  // namespace QyrDIF
