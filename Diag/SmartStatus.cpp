/*
 * Asks a drive whether it predicts its own failure and puts the answer in the caller's status
 * variable. For SCSI, Begin checks the pointers and Step does the rest: read the mode page, switch
 * its MRIE, poll the sense data, write the old MRIE back. Both selects send the same mode buffer,
 * so it must stay intact between them. For ATA one command is enough, so Begin does all the work
 * and Step has none left.
 */
#include "Diag/SmartStatus.h"

#include <array>

#include "Diag/CommandHelpers.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"

namespace _Diag {

namespace {

constexpr std::uint8_t kInformationalExceptionsPage = 0x1C;
constexpr std::uint8_t kReportOnRequest = 6;
constexpr int kSenseAttempts = 5;
constexpr std::uint8_t kFailurePredicted = 0x5D;

}  // namespace

GetSMARTReturnStatus::GetSMARTReturnStatus(QyrDIF::CTarget* target, std::int32_t* status,
                                           const Diag::TestCallbackHandlers& handlers)
    : GenericTest(target, handlers, "Get SMART Status Test", true), status_(status) {}

ScsiGetSMARTReturnStatus::ScsiGetSMARTReturnStatus(QyrDIF::CTarget* target, std::int32_t* status,
                                                   const Diag::TestCallbackHandlers& handlers)
    : GetSMARTReturnStatus(target, status, handlers),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

// querySmartStatus dereferences both pointers unchecked, so this must pass first. scsi_ is null
// when the target is not a CScsi, as the cast then yields null.
bool ScsiGetSMARTReturnStatus::Begin() {
  if (scsi_ != nullptr && status_ != nullptr) return true;
  setResult(Diag::kDiagInvalidConfiguration, true);
  return false;
}

bool ScsiGetSMARTReturnStatus::Step() {
  querySmartStatus();
  return false;
}

void ScsiGetSMARTReturnStatus::querySmartStatus() {
  std::array<std::uint8_t, 256> mode{};
  std::uint32_t returned = 0;
  {
    ScsiHelperStd helper(*scsi_, handler_);
    helper.setData(mode.data(), 255, mode.size());
    const std::uint32_t code = scsi_->modeSense6(helper.record(), kInformationalExceptionsPage, 0, 255, false, 0);
    setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
    // Nothing on the drive has changed yet, so there is nothing to put back.
    if (result() != 0) return;
    returned = helper.record().bytesTransferred;
  }
  // The page follows the header and however many block descriptor bytes the
  // drive says; it must be the page asked for and lie within what came back.
  const std::uint32_t descriptorBytes = returned >= 4 ? mode[3] : 0;
  const std::uint32_t page = 4 + descriptorBytes;
  // The length test must come first: it keeps the later ones inside the bytes received. With 8
  // descriptor bytes the page starts at 12, so 16 bytes are needed to reach its MRIE at 15. The
  // mask drops the PS and SPF bits from the page code.
  if (returned < page + 4 || (mode[page] & 0x3F) != kInformationalExceptionsPage || mode[page + 1] < 2 ||
      page + 2 + mode[page + 1] > returned) {
    setResult(Diag::kDiagCommandFailed, true);
    return;
  }
  // With 8 descriptor bytes and a page length of 10 this is 12 + 2 + 10 = 24.
  const std::uint32_t listLength = page + 2 + mode[page + 1];
  const std::uint8_t savedMrie = mode[page + 3];
  // A MODE SELECT header: no mode data length, medium type or device-specific
  // parameter; a block descriptor without its number of blocks.
  mode[0] = mode[1] = mode[2] = 0;
  if (descriptorBytes >= 8) std::fill(mode.begin() + 4, mode.begin() + 10, 0);
  mode[page] &= 0x7F;  // PS
  // Captures by reference, so each call sends the buffer as it stands then: first with MRIE 6,
  // later with the saved value.
  const auto select = [&] {
    ScsiHelperStd helper(*scsi_, handler_);
    helper.setData(mode.data(), listLength, mode.size());
    return helper.handleResult(scsi_->modeSelect6(helper.record(), listLength, false, true),
                               Diag::kDiagCommandFailed);
  };
  mode[page + 3] = kReportOnRequest;
  setResult(select(), true);
  if (result() != 0) return;

  std::array<std::uint8_t, 256> sense{};
  for (int attempt = 0; attempt < kSenseAttempts; ++attempt) {
    ScsiHelperStd helper(*scsi_, handler_);
    helper.setData(sense.data(), ScsiHelperBase::kSenseBytes, sense.size());
    setResult(helper.handleResult(scsi_->requestSense(helper.record(), false), Diag::kDiagCommandFailed), true);
    // Leaves the loop, not the method, so that the MRIE is still put back.
    if (result() != 0) break;
    // The attempts share one buffer; the length test makes sure that byte 12, the ASC in
    // fixed-format sense, came with this reply.
    if (helper.record().bytesTransferred > 12 && sense[12] == kFailurePredicted) {
      *status_ = 1;
      break;
    }
  }
  // The drive's own reporting method again, whatever happened since.
  mode[page + 3] = savedMrie;
  setResult(select(), true);
}

AtaGetSMARTReturnStatus::AtaGetSMARTReturnStatus(QyrDIF::CTarget* target, std::int32_t* status,
                                                 const Diag::TestCallbackHandlers& handlers)
    : GetSMARTReturnStatus(target, status, handlers),
      ata_(dynamic_cast<QyrDIF::CAta*>(target)),
      handler_(Diag::findAtaHandler(handlers)) {}

bool AtaGetSMARTReturnStatus::Begin() {
  if (ata_ == nullptr || status_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  message("Starting SMART Return Status on Drive '" + serial() + "'");
  AtaHelperStd helper(*ata_, handler_);
  bool passed = false;
  setResult(helper.handleResult(ata_->smartReturnStatus(helper.record(), passed), Diag::kDiagCommandFailed), true);
  if (result() == 0) *status_ = passed ? 1 : 0;
  return result() == 0;
}

}  // namespace _Diag
