/*
 * Reads the drive's identity data into a caller's buffer with one command, INQUIRY for SCSI or
 * IDENTIFY DEVICE for ATA. The constructors find the matching device interface and callback
 * handler, and fetchIdentity checks both device and buffer before it builds a helper and sends the
 * command. The outcome is left in the test's result.
 */
#include "Diag/FirmwareRevision.h"

#include <algorithm>

#include "Diag/CommandHelpers.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"

namespace _Diag {

SCSIGetFirmwareRevision::SCSIGetFirmwareRevision(QyrDIF::CTarget* target, const Diag::DataBuffer* buffer,
                                                 const Diag::TestCallbackHandlers& handlers)
    : GetFirmwareRevision(target, buffer, handlers),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

void SCSIGetFirmwareRevision::fetchIdentity(Diag::DataBuffer& buffer) {
  if (scsi_ == nullptr || !buffer.valid()) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return;
  }
  ScsiHelperStd helper(*scsi_, handler_);
  // INQUIRY's allocation length is one byte.
  helper.setData(buffer.data, std::min<std::uint32_t>(buffer.size, 0xFF), buffer.capacity);
  setResult(helper.handleResult(scsi_->inquiry(helper.record(), 0xC0, true), Diag::kDiagCommandFailed), true);
}

ATAGetFirmwareRevision::ATAGetFirmwareRevision(QyrDIF::CTarget* target, const Diag::DataBuffer* buffer,
                                               const Diag::TestCallbackHandlers& handlers)
    : GetFirmwareRevision(target, buffer, handlers),
      ata_(dynamic_cast<QyrDIF::CAta*>(target)),
      handler_(Diag::findAtaHandler(handlers)) {}

void ATAGetFirmwareRevision::fetchIdentity(Diag::DataBuffer& buffer) {
  // Only the pointer and the capacity matter here; the buffer's size field is not used, since the
  // transfer length is fixed.
  if (ata_ == nullptr || buffer.data == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return;
  }
  // IDENTIFY DEVICE data are 512 bytes, whatever the logical block size.
  if (buffer.capacity < QyrDIF::CAta::kIdentifyBytes) {
    setResult(Diag::kDiagBufferTooSmall, true);
    return;
  }
  AtaHelperStd helper(*ata_, handler_);
  helper.setData(buffer.data, QyrDIF::CAta::kIdentifyBytes, buffer.capacity);
  setResult(helper.handleResult(ata_->identifyDevice(helper.record()), Diag::kDiagCommandFailed), true);
}

}  // namespace _Diag
