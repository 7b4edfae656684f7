/*
 * Starts the first device scan from init only when a message sink is present, and sends rescans
 * through populateAndCollect, with collectTargets narrowing them by target type and bridge kind.
 * activate skips the ATA base, whose Mode, IOs/s and register entries are therefore not added.
 */
#include "PlugIns/disk/AtaTransportPlugIns.h"

using namespace QyrDIF;

CQyrDIFAtaPassThruPlugIn::CQyrDIFAtaPassThruPlugIn() : CAtaBasePlugIn("apti", "", 1, 1, 0x2001) {}

CQyrDIFAtaPassThruPlugIn::~CQyrDIFAtaPassThruPlugIn() = default;

bool CQyrDIFAtaPassThruPlugIn::init(const PlugInInitRecord& record) {
  if (!CAtaBasePlugIn::init(record)) return false;
  if (getMessageSink() != nullptr) firstDiscovery();
  return true;
}

void CQyrDIFAtaPassThruPlugIn::activate() { CDiskPlugIn::activate(); }

std::uint32_t CQyrDIFAtaPassThruPlugIn::rescanDevices(bool initIdentifiers, bool forceScan,
                                                      const ApiFilter& bridgeApis) {
  return populateAndCollect(initIdentifiers, forceScan, bridgeApis);
}

std::uint32_t CQyrDIFAtaPassThruPlugIn::collectTargets() {
  return collectTargetsOf(TARGET_TYPE_ATA_PASS_THROUGH, 0, BRIDGE_API_ATA_PASS_THROUGH);
}
