/*
 * Formats a SCSI drive and reports how far it has got. Begin turns the format type into FORMAT
 * UNIT fields, sends the command under a long time-out and lets polling start if no failure was
 * recorded. From then on poll sends TEST UNIT READY and reads the answer as done, in progress with
 * a percentage, or failed.
 */
#include "Diag/FormatTarget.h"

#include <cstdio>
#include <iterator>

#include "Diag/CommandHelpers.h"
#include "QyrDIF/CScsi.h"

namespace _Diag {

// The type works as three bits that each clear a field: 1 clears DPRY, 2 clears CMPLST and 4
// clears DCRT. Type 5 (4 + 1) therefore keeps FMTDATA and CMPLST only. From 8 on, all four are
// false.
FormatFields formatFieldsOf(std::uint32_t formatType) {
  //                                          FMTDATA CMPLST DCRT  DPRY
  static constexpr FormatFields kTypes[] = {{true, true, true, true},   {true, true, true, false},
                                            {true, false, true, true},  {true, false, true, false},
                                            {true, true, false, true},  {true, true, false, false},
                                            {true, false, false, true}, {true, false, false, false}};
  return formatType < std::size(kTypes) ? kTypes[formatType] : FormatFields{};
}

ScsiFormatTarget::ScsiFormatTarget(QyrDIF::CTarget* target, std::uint32_t formatType,
                                   const Diag::TestCallbackHandlers& handlers)
    : FormatTarget(target, formatType, handlers), scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

bool ScsiFormatTarget::Begin() {
  if (!GenericTest::Begin()) return false;
  if (scsi_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  scsi_->identify(nullptr, 0);
  message("Starting FORMAT on Drive '" + serial() + "'");
  startPolling();
  const FormatFields fields = formatFieldsOf(formatType_);
  ScsiHelperStd helper(*scsi_, handler_);
  std::uint32_t code = 0;
  {
    // Long enough for a format without IMMED; the drive's own time-out after it.
    DeviceTimeout timeout(*scsi_, kFormatTimeoutSeconds);
    code = scsi_->formatUnit(helper.record(), 0, QyrDIF::FormatFlags{fields.fmtData, fields.cmplst, false},
                             fields.dcrt, fields.dpry);
  }
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  const std::uint32_t status = helper.record().scsiStatus;
  if (status != 0) {
    message(std::string(code == QyrDIF::SCSI_TIMEOUT_ERROR ? "FORMAT TIMEOUT occurred " : "FORMAT FAILURE occurred ") +
            "when issued to Drive '" + serial() + "'");
    if (status == 2) message(helper.senseLine());
  }
  // For types from 8 up the format is already over when the command returns, so the first TEST
  // UNIT READY can find the drive ready.
  return result() == 0;
}

bool ScsiFormatTarget::poll(std::uint8_t& percent, std::uint32_t& interval) {
  ScsiHelperStd helper(*scsi_, handler_);
  const std::uint32_t code = scsi_->testUnitReady(helper.record());
  if (code == QyrDIF::SCSI_NO_ERROR && helper.record().scsiStatus == 0) {
    message("FORMAT Complete on Drive '" + serial() + "'");
    return false;
  }
  const QyrDIF::ScsiCommandRecord& record = helper.record();
  // While formatting, the drive answers with CHECK CONDITION, so this one sense combination has to
  // be picked out before the general error handling, which would record it as a failure.
  if (code == QyrDIF::SCSI_ERROR_NOT_GOOD_STATUS && record.scsiStatus == 2 && helper.senseKey() == 2 &&
      helper.asc() == 0x04 && helper.ascq() == 0x04) {
    // Format in progress: the progress indication in sense bytes 16-17.
    interval = 0;
    // The indication is a fraction of 65,536: 0x4000 gives 16,384 * 100 / 65,536 = 25. The largest
    // value, 65,535, gives 99, so 100 is never reported from here.
    percent = static_cast<std::uint8_t>(std::uint32_t{Diag::getBE16(helper.senseData(), 16)} * 100 / 65536);
    return result() == 0;
  }
  // If the handling maps this failure to 0, polling goes on with the percentage unchanged;
  // otherwise the result ends it.
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  message("FORMAT percent complete poll failed when issued to Drive '" + serial() + "'");
  if (record.scsiStatus == 2) message(helper.senseLine());
  return result() == 0;
}

void ScsiFormatTarget::estimated(std::uint64_t elapsedSeconds) {
  char line[80];
  // Minutes are not split into hours: 3,725 seconds print as min:62 sec:5.
  std::snprintf(line, sizeof line, "Elapsed FORMAT time min:%ld sec:%ld", static_cast<long>(elapsedSeconds / 60),
                static_cast<long>(elapsedSeconds % 60));
  message(line);
}

void ScsiFormatTarget::Finish() {
  GenericTest::Finish();
  message("FORMAT Complete on Drive '" + serial() + "'");
}

}  // namespace _Diag
