/*
 * Supplies the default answers of the callback interfaces and picks the handler a test reports to.
 * Each lookup walks the caller's list in order and falls back to a shared default object, so a
 * test can call what it gets without a null check.
 */
#include "Diag/TestCallbacks.h"

namespace Diag {

int GenericTestCallbackHandler::progress(std::uint8_t) { return 0; }
void GenericTestCallbackHandler::message(const std::string&) {}
int GenericTestCallbackHandler::heartbeat() { return 0; }
void GenericTestCallbackHandler::aborted() {}
int GenericTestCallbackHandler::lbaCompareError(std::uint64_t, std::span<const std::uint8_t>,
                                                std::span<const std::uint8_t>) {
  return 0;
}

int SCSITestCallbackHandler::senseError(QyrDIF::ScsiCommandRecord&, QyrDIF::CScsi&) { return 0; }
int SCSITestCallbackHandler::statusError(QyrDIF::ScsiCommandRecord&, QyrDIF::CScsi&) { return 0; }
int SCSITestCallbackHandler::transportError(std::uint32_t&, QyrDIF::ScsiCommandRecord&, QyrDIF::CScsi&) { return 0; }

int ATATestCallbackHandler::reserved1() { return 0; }
int ATATestCallbackHandler::reserved2() { return 0; }
int ATATestCallbackHandler::transportError(std::uint32_t&, QyrDIF::AtaCommandRecord&, QyrDIF::CAta&) { return 0; }

namespace {

// The defaults hold no state: threads share them.
template <class Kind>
Kind* findHandler(const TestCallbackHandlers& handlers) {
  // The cast looks at the whole object, so one that implements several kinds is found for each of
  // them from a single entry. A null entry casts to null and is passed over.
  for (TestCallbackHandler* handler : handlers)
    if (auto* found = dynamic_cast<Kind*>(handler)) return found;
  // One object for each kind, kept until the program ends; callers must not delete it.
  static Kind fallback;
  return &fallback;
}

}  // namespace

GenericTestCallbackHandler* findGenericHandler(const TestCallbackHandlers& handlers) {
  return findHandler<GenericTestCallbackHandler>(handlers);
}
SCSITestCallbackHandler* findScsiHandler(const TestCallbackHandlers& handlers) {
  return findHandler<SCSITestCallbackHandler>(handlers);
}
ATATestCallbackHandler* findAtaHandler(const TestCallbackHandlers& handlers) {
  return findHandler<ATATestCallbackHandler>(handlers);
}

}  // namespace Diag
