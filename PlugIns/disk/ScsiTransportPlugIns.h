// The SCSI transport plug-ins: each binds the SCSI plug-in base to one kind of
// target of the session thread's device tree and collects its adapters by their
// bridge kind. They are built into every session in this order: snat, spti, src,
// ScsiTarnwell, zov (the ATA members come first). All share the thread's tree: a
// rescan through one repopulates it for all, and the others collect their lists
// again when they hear event 3.
//
//   plug-in       class                        code    targets             adapters
//   snat          CScsiNativePlugIn            0x1002  11, SCSI set only   7  SCSI native HBA
//   spti          CQyrDIFScsiPassThruPlugIn    0x1001  6  pass-through     4  SCSI pass-through
//   src           CScsiRawCdbPlugIn            0x1011  7  raw CDB          4  SCSI pass-through
//   ScsiTarnwell  CScsiTarnwellPlugIn          0x1020  12 Tarnwell         10 Tarnwell HBA
//   zov           CScsiVokhalZOVPlugIn         0x1040  13 tester           11 Vokhal ZOV
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "PlugIns/disk/CScsiBasePlugIn.h"

// What sets one transport apart from the others.
struct ScsiTransportKind {
  const char* name;
  std::uint32_t interfaceCode;
  std::int32_t targetType;
  std::int32_t commandSet;  // 0: every target of the type
  std::int32_t bridgeApi;
};

class CScsiTransportPlugIn : public CScsiBasePlugIn {
 public:
  explicit CScsiTransportPlugIn(const ScsiTransportKind& kind);
  ~CScsiTransportPlugIn() override;

  // The SCSI base's init, then, in a session, the first discovery of this
  // transport's devices.
  bool init(const PlugInInitRecord& record) override;

 protected:
  std::uint32_t rescanDevices(bool initIdentifiers, bool forceScan, const QyrDIF::ApiFilter& bridgeApis) override;
  std::uint32_t collectTargets() override;
  void clearDerivedLists(std::size_t room) override;
  void appendToDerivedLists(const std::shared_ptr<QyrDIF::CTarget>& target) override;

  // This transport's devices in device-index order; `DevCount` is its length.
  std::vector<QyrDIF::TargetRef> transportTargets;

 private:
  ScsiTransportKind kind_;
};

class CScsiNativePlugIn final : public CScsiTransportPlugIn {
 public:
  CScsiNativePlugIn();
  // The SCSI base's dispatch, then the current index checked once more.
  ePlugInError execute(const PlugInCallRecord& record) override;
};

class CQyrDIFScsiPassThruPlugIn final : public CScsiTransportPlugIn {
 public:
  CQyrDIFScsiPassThruPlugIn();
};

// Also registers the type EHSrcError and the prototype EHsrc, which no operation
// calls: its failures reach the script through EHscsi like every SCSI plug-in's.
class CScsiRawCdbPlugIn final : public CScsiTransportPlugIn {
 public:
  static constexpr ScriptTypeCode kTypeSrcError = 21;  // EHSrcError

  CScsiRawCdbPlugIn();
  bool init(const PlugInInitRecord& record) override;
};

class CScsiTarnwellPlugIn final : public CScsiTransportPlugIn {
 public:
  CScsiTarnwellPlugIn();
};

class CScsiVokhalZOVPlugIn final : public CScsiTransportPlugIn {
 public:
  CScsiVokhalZOVPlugIn();
};
