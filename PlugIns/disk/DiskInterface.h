// The interface (1, 3) through which other plug-ins of a session reach the devices
// of a disk plug-in: they find the plug-in by its short name ("spti", "zov", ...)
// through the mediator and ask it for this pair.
//
// Targets belong to the session thread's device tree. A caller keeps one past the
// command it runs in only as a weak reference (QyrDIF::TargetRef): a rescan that
// rebuilds the tree makes it fail to lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/framework/InterfaceBase.h"
#include "QyrDIF/CDevice.h"
#include "QyrDIF/QyrDIFCodes.h"

namespace DiskInterface {

class Targets : public InterfaceBaseTemplate<1, 3> {
 public:
  ~Targets() override = default;

  // The plug-in's device list in device-index order.
  virtual void getTargets(std::vector<QyrDIF::TargetRef>& out) = 0;
  // Index -1 is the current device. An index at or beyond the list throws
  // ePlugInError 14 without a message; a stale entry gives null. With makeCurrent a
  // found target becomes the current device (the selection and event 1 follow).
  virtual std::shared_ptr<QyrDIF::CTarget> getTarget(std::int32_t index, bool makeCurrent) = 0;
  // The first target in index order whose serial number begins with the text (an
  // empty text matches the first); null when none.
  virtual std::shared_ptr<QyrDIF::CTarget> findTargetBySerial(const std::string& text, bool makeCurrent) = 0;
  // Repopulates the thread's tree and selects device 0: 0, or the plug-in error.
  virtual std::uint32_t rescan(bool initIdentifiers, bool forceScan, const QyrDIF::ApiFilter& bridgeApis) = 0;
  virtual std::uint32_t getDeviceCount() = 0;

 protected:
  Targets() = default;
};

}  // namespace DiskInterface
