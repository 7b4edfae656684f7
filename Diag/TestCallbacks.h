// The callback interfaces through which a Diag test reports: progress, messages,
// heartbeat, abort and compare errors (generic), sense, status and transport
// errors (SCSI), transport errors (ATA). A caller passes a list of handlers; a
// test takes the first of each kind from it, or the kind's static default, which
// answers 0 (the command's default result) and ignores what it is told.
//
// Answers on a command error: 0 use the command's default code, 1 treat the
// command as successful, 2 abort (result 1), anything else: ask the next step.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "QyrDIF/AtaRecords.h"
#include "QyrDIF/ScsiRecords.h"

namespace QyrDIF {
class CScsi;
class CAta;
}  // namespace QyrDIF

namespace Diag {

class TestCallbackHandler {
 public:
  virtual ~TestCallbackHandler() = default;
};

class GenericTestCallbackHandler : public TestCallbackHandler {
 public:
  // 2 asks the test to stop.
  virtual int progress(std::uint8_t percent);
  virtual void message(const std::string& text);
  // 2 aborts the test.
  virtual int heartbeat();
  virtual void aborted();
  // 1 (or any value but 0 and 2) lets the test go on; 0 or 2 ends it with 6.
  virtual int lbaCompareError(std::uint64_t lba, std::span<const std::uint8_t> expected,
                              std::span<const std::uint8_t> actual);
};

class SCSITestCallbackHandler : public TestCallbackHandler {
 public:
  virtual int senseError(QyrDIF::ScsiCommandRecord& record, QyrDIF::CScsi& target);
  virtual int statusError(QyrDIF::ScsiCommandRecord& record, QyrDIF::CScsi& target);
  virtual int transportError(std::uint32_t& code, QyrDIF::ScsiCommandRecord& record, QyrDIF::CScsi& target);
};

class ATATestCallbackHandler : public TestCallbackHandler {
 public:
  // Hooks no test calls.
  virtual int reserved1();
  virtual int reserved2();
  virtual int transportError(std::uint32_t& code, QyrDIF::AtaCommandRecord& record, QyrDIF::CAta& target);
};

using TestCallbackHandlers = std::vector<TestCallbackHandler*>;

// The first handler of the kind in the list, else the kind's static default;
// never null.
GenericTestCallbackHandler* findGenericHandler(const TestCallbackHandlers& handlers);
SCSITestCallbackHandler* findScsiHandler(const TestCallbackHandlers& handlers);
ATATestCallbackHandler* findAtaHandler(const TestCallbackHandlers& handlers);

}  // namespace Diag
