/*
 * Connects PVN's target interface to a QyrDIF tester device, with a dummy that fails every command
 * sent, queued or polled. CQyrDIFTarget finds its device in the root bridge's tree by serial
 * number and keeps weak references to both, so the tree may drop the device at any time. Its
 * operations therefore lock the device anew through tester() and have an answer for its absence.
 * Commands and completion codes pass on to the OpenPVN issue functions, which work on the element
 * and the test information.
 */
#include "OpenPVN/pvn_target.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_issue.h"
#include "OpenPVN/pvn_log.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/RootDevice.h"
#include "engine/Timer.h"

namespace PVNIntern {

namespace {

// The search of open: at least this many attempts, and on until this long passed.
constexpr std::uint32_t kMinimumAttempts = 10;
constexpr double kSearchSeconds = 60.0;

// Whether a device's serial number text begins with `serial`; "list" prints every
// candidate's serial and matches none.
bool matches(const QyrDIF::CTarget& device, const char* serial) {
  // A prefix match: "AB1" accepts a device numbered "AB12", but "AB12" does not accept "AB1", as
  // the shorter text compares unequal.
  const std::string number = device.getSerialNumber();
  if (std::strcmp(serial, "list") == 0) {
    std::printf("Serial Number=\"%s\"\n", number.c_str());
    return false;
  }
  return number.compare(0, std::strlen(serial), serial) == 0;
}

}  // namespace

CQyrDIFTarget::CQyrDIFTarget(const std::shared_ptr<QyrDIF::CTarget>& device) {
  // A device of another type leaves the reference empty, and the object then behaves as if its
  // device had gone.
  if (std::dynamic_pointer_cast<QyrDIF::CScsiVokhalZOV>(device)) m_pTarget = device;
}

CQyrDIFTarget::~CQyrDIFTarget() = default;

// Null once the device is gone. The returned pointer keeps the device alive, so callers hold it
// for as long as they use it.
std::shared_ptr<QyrDIF::CScsiVokhalZOV> CQyrDIFTarget::tester() const {
  return std::dynamic_pointer_cast<QyrDIF::CScsiVokhalZOV>(m_pTarget.lock());
}

std::shared_ptr<QyrDIF::CBridgePopulator> CQyrDIFTarget::rootBridge() { return QyrDIF::GetRootBridge(); }

std::uint32_t CQyrDIFTarget::open(std::uint8_t flag, const char* serial) {
  if (!m_pRootBridge.expired()) close();
  const std::shared_ptr<QyrDIF::CBridgePopulator> root = rootBridge();
  if (!root) return 1;
  m_pRootBridge = root;
  return search(*root, flag, serial != nullptr ? serial : "");
}

// Answers 0 with m_pTarget set, 1 when the last attempt could not populate or list the tree, and 2
// when it listed devices but none matched. With "list" nothing matches, so the search runs its
// full time and prints the candidates on every successful pass.
std::uint32_t CQyrDIFTarget::search(QyrDIF::CBridgePopulator& root, std::uint8_t flag, const char* serial) {
  const OpenPVN::TimerHandle timer = OpenPVN::started_timer();
  std::uint32_t result = 1;
  for (std::uint32_t attempt = 0;; ++attempt) {
    if (attempt > 0) {
      // The tester may still be bringing its drives up: give it a second.
      SleepSeconds(1);
      // Both limits must be met. Passes of ten seconds each still get ten attempts, ending after
      // about 110 seconds with the pauses; quick passes go on for the full 60.
      if (attempt >= kMinimumAttempts && timer->secondsSinceStart() >= kSearchSeconds) return result;
    }
    // Mode 2 is used at most once, on the first attempt with a zero flag; retries use mode 1.
    const std::int32_t mode = attempt == 0 && flag == 0 ? 2 : 1;
    QyrDIF::CBridge::Targets devices;
    if (root.populate(mode, true, QyrDIF::ApiFilter{{QyrDIF::BRIDGE_API_SCSI_VOKHAL_ZOV}}) != 0 ||
        root.getSubtreeTargetsOfType(devices, QyrDIF::TARGET_TYPE_VOKHAL_ZOV) != 0) {
      result = 1;
      continue;
    }
    result = 2;
    for (const std::shared_ptr<QyrDIF::CTarget>& device : devices) {
      if (!device || device->descriptor() == nullptr || !device->isPresent()) continue;
      if (!std::dynamic_pointer_cast<QyrDIF::CScsiVokhalZOV>(device) || !matches(*device, serial)) continue;
      // Only a weak reference is kept, so the device must stay owned elsewhere after `devices` is
      // destroyed.
      m_pTarget = device;
      return 0;
    }
  }
}

void CQyrDIFTarget::close() {
  if (m_pRootBridge.expired() || m_pTarget.expired()) return;
  m_pRootBridge.reset();
  m_pTarget.reset();
}

std::uint16_t CQyrDIFTarget::send(MTElement& element, PVNTestInfo& info) {
  // The temporary shared pointer lives until the call returns, which keeps the raw pointer valid
  // throughout; it may be null.
  return OpenPVN::qyrdifsend_cmd(element, info, tester().get());
}

std::uint16_t CQyrDIFTarget::queue(MTElement& element, PVNTestInfo& info) {
  return OpenPVN::issue_cmd(element, info, tester().get());
}

// Answers 255 while the command is still running, so callers must read the element's flag to learn
// whether it ended.
std::uint16_t CQyrDIFTarget::poll(MTElement& element, PVNTestInfo& info) {
  const std::shared_ptr<QyrDIF::CScsiVokhalZOV> target = tester();
  // The tree went, and the target collected its requests as it went.
  if (!target) return OpenPVN::analyze_result(element, info, QyrDIF::SCSI_ERROR_DEVICE_NOT_PRESENT);
  bool done = false;
  const std::uint32_t code = target->waitForCompletion(false, element.handle, done);
  // A failing poll ends the command too: the tester no longer knows it.
  if (!done && code == QyrDIF::SCSI_NO_ERROR) return 255;
  return OpenPVN::analyze_result(element, info, code);
}

// On false, abandon_outstanding leaves reset_seen alone for this target's elements. The failure
// reports may throw at the failure limit.
bool CQyrDIFTarget::reset() {
  const std::shared_ptr<QyrDIF::CScsiVokhalZOV> target = tester();
  if (!target) {
    fail_program_logic("%s", "PVN: Specified target not initialized by tester");
    return false;
  }
  if (target->reset() != 0) {
    fail("%s", "PVN: Error performing reset");
    return false;
  }
  return true;
}

bool CQyrDIFTarget::checkAdapter1() {
  const auto target = tester();
  return target && target->isParallel();
}

bool CQyrDIFTarget::checkAdapter2() {
  const auto target = tester();
  return target && target->isFibreChannel();
}

bool CQyrDIFTarget::checkAdapter3() {
  const auto target = tester();
  return target && target->isSas();
}

bool CQyrDIFTarget::setLip(std::uint8_t code) {
  const auto target = tester();
  return target && target->setLoopId(code);
}

bool CQyrDIFTarget::getPprParams(std::uint8_t& offset, std::uint8_t& period, std::uint8_t& width,
                                 std::uint8_t& options) {
  // Zeroed first so the caller has defined values even without a device.
  offset = period = width = options = 0;
  const auto target = tester();
  return target && target->getTransferParameters(offset, period, width, options) == 0;
}

bool CQyrDIFTarget::setPprParams(std::uint8_t offset, std::uint8_t period, std::uint8_t width, std::uint8_t options) {
  const auto target = tester();
  return target && target->setTransferParameters(offset, period, width, options);
}

std::uint64_t CQyrDIFTarget::completionCount() {
  const auto target = tester();
  return target ? target->completionCount() : 0;
}

bool CQyrDIFTarget::waitForCompletionSignal(std::uint64_t seen, std::uint32_t milliseconds) {
  const auto target = tester();
  // Without a device this returns false at once instead of waiting; the next poll then ends the
  // element as not present.
  return target && target->waitForCompletionSignal(seen, milliseconds);
}

// ---- the dummy ---------------------------------------------------------------------
// Its element ends in error at once: nothing would ever finish it.

std::uint16_t CDummyTarget::send(MTElement& element, PVNTestInfo& info) {
  // Must come before fail(), which may throw at the failure limit and would leave the element
  // outstanding.
  OpenPVN::abandon_element(element, info);
  fail("%s", "Command sent to invalid target");
  return 0xFFFF;
}

std::uint16_t CDummyTarget::queue(MTElement& element, PVNTestInfo& info) {
  OpenPVN::abandon_element(element, info);
  fail("%s", "Command issued to invalid target");
  return 0xFFFF;
}

// Polling also ends the element, so a wait loop cannot spin on a dummy target.
std::uint16_t CDummyTarget::poll(MTElement& element, PVNTestInfo& info) { return queue(element, info); }

bool CDummyTarget::reset() {
  fail("%s", "Reset for invalid target");
  return false;
}

}  // namespace PVNIntern
