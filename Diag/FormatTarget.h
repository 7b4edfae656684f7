// FORMAT UNIT with progress polling. Types 0-7 send the short parameter header
// with IMMED (the command returns at once and TEST UNIT READY is polled for the
// progress); any other type sends no parameter list and waits for the format
// within a 45,000-second time-out.
#pragma once

#include <cstdint>

#include "Diag/PollingTest.h"

namespace QyrDIF {
class CScsi;
}

namespace _Diag {

// The FORMAT UNIT fields of a format type.
struct FormatFields {
  bool fmtData = false;
  bool cmplst = false;
  bool dcrt = false;
  bool dpry = false;
};
FormatFields formatFieldsOf(std::uint32_t formatType);

class FormatTarget : public PollingTest {
 public:
  FormatTarget(QyrDIF::CTarget* target, std::uint32_t formatType, const Diag::TestCallbackHandlers& handlers)
      : PollingTest(target, handlers, "format target", true), formatType_(formatType) {}

 protected:
  std::uint32_t formatType_;
};

class ScsiFormatTarget : public FormatTarget {
 public:
  static constexpr std::uint32_t kFormatTimeoutSeconds = 45000;

  ScsiFormatTarget(QyrDIF::CTarget* target, std::uint32_t formatType, const Diag::TestCallbackHandlers& handlers);

  bool Begin() override;
  void Finish() override;
  bool poll(std::uint8_t& percent, std::uint32_t& interval) override;

 protected:
  void estimated(std::uint64_t elapsedSeconds) override;

 private:
  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
};

}  // namespace _Diag
