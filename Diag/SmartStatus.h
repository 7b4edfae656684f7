// The drive's SMART failure prediction. SCSI: the informational exceptions page
// is set to report on request (MRIE 6), REQUEST SENSE is asked up to five times
// for ASC 5Dh, and the page's MRIE is put back. ATA: SMART RETURN STATUS.
#pragma once

#include <cstdint>

#include "Diag/GenericTest.h"

namespace QyrDIF {
class CScsi;
class CAta;
}  // namespace QyrDIF

namespace _Diag {

class GetSMARTReturnStatus : public GenericTest {
 public:
  GetSMARTReturnStatus(QyrDIF::CTarget* target, std::int32_t* status, const Diag::TestCallbackHandlers& handlers);
  virtual void querySmartStatus() = 0;

 protected:
  std::int32_t* status_;
};

class ScsiGetSMARTReturnStatus : public GetSMARTReturnStatus {
 public:
  // Sets the status to 1 when the drive reports its threshold exceeded; it keeps
  // its value otherwise.
  ScsiGetSMARTReturnStatus(QyrDIF::CTarget* target, std::int32_t* status, const Diag::TestCallbackHandlers& handlers);

  bool Begin() override;
  bool Step() override;
  void querySmartStatus() override;

 private:
  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
};

class AtaGetSMARTReturnStatus : public GetSMARTReturnStatus {
 public:
  // On success the status is 1 when the drive kept within its thresholds, else 0.
  AtaGetSMARTReturnStatus(QyrDIF::CTarget* target, std::int32_t* status, const Diag::TestCallbackHandlers& handlers);

  bool Begin() override;
  bool Step() override { return false; }
  void querySmartStatus() override {}

 private:
  QyrDIF::CAta* ata_;
  Diag::ATATestCallbackHandler* handler_;
};

}  // namespace _Diag
