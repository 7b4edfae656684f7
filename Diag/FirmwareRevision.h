// The drive's raw firmware identity into the caller's buffer: SCSI INQUIRY VPD
// page C0h, ATA IDENTIFY DEVICE (512 bytes whatever the block size).
#pragma once

#include "Diag/GenericTest.h"

namespace QyrDIF {
class CScsi;
class CAta;
}  // namespace QyrDIF

namespace _Diag {

// A test of a single step: Step returns false whatever fetchIdentity did, so Run goes straight on
// to Finish, and success or failure shows only in the result.
class GetFirmwareRevision : public GenericTest {
 public:
  // A null buffer becomes a default DataBuffer, which leaves the rejection to fetchIdentity during
  // the run instead of failing in the constructor.
  GetFirmwareRevision(QyrDIF::CTarget* target, const Diag::DataBuffer* buffer,
                      const Diag::TestCallbackHandlers& handlers)
      : GenericTest(target, handlers, "Get Firmware Revision", true),
        buffer_(buffer != nullptr ? *buffer : Diag::DataBuffer{}) {}

  bool Step() override {
    fetchIdentity(buffer_);
    return false;
  }
  virtual void fetchIdentity(Diag::DataBuffer& buffer) = 0;

 protected:
  // A copy of the caller's descriptor; the memory it points to must stay valid until the run is
  // over.
  Diag::DataBuffer buffer_;
};

class SCSIGetFirmwareRevision : public GetFirmwareRevision {
 public:
  SCSIGetFirmwareRevision(QyrDIF::CTarget* target, const Diag::DataBuffer* buffer,
                          const Diag::TestCallbackHandlers& handlers);
  void fetchIdentity(Diag::DataBuffer& buffer) override;

 private:
  // Null when the target is not a CScsi; fetchIdentity checks it before use.
  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
};

class ATAGetFirmwareRevision : public GetFirmwareRevision {
 public:
  ATAGetFirmwareRevision(QyrDIF::CTarget* target, const Diag::DataBuffer* buffer,
                         const Diag::TestCallbackHandlers& handlers);
  void fetchIdentity(Diag::DataBuffer& buffer) override;

 private:
  QyrDIF::CAta* ata_;
  Diag::ATATestCallbackHandler* handler_;
};

}  // namespace _Diag
