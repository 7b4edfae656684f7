// The ATA transport plug-ins. "apti" binds the ATA plug-in base to the drives the
// operating system's ATA pass-through reaches (target type 2, adapters of bridge
// kind 3); it is built first of the disk transports of every session. Like the
// SCSI transports it shares the thread's tree with its siblings.
#pragma once

#include <cstdint>
#include <memory>

#include "PlugIns/disk/CAtaBasePlugIn.h"

class CQyrDIFAtaPassThruPlugIn final : public CAtaBasePlugIn {
 public:
  CQyrDIFAtaPassThruPlugIn();
  ~CQyrDIFAtaPassThruPlugIn() override;

  // The ATA base's init, then, in a session, the first discovery of its devices.
  bool init(const PlugInInitRecord& record) override;
  // The disk entries of the information lists alone: no ATA register entries.
  void activate() override;

 protected:
  std::uint32_t rescanDevices(bool initIdentifiers, bool forceScan, const QyrDIF::ApiFilter& bridgeApis) override;
  std::uint32_t collectTargets() override;
};
