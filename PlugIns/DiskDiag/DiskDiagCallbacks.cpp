// What the plug-in does with the events of a running test: messages, the session's
// test-progress gauge, the error count, and the script's error handlers, whose
// answers become the hooks' answers to the test.
#include <algorithm>
#include <cstdio>

#include "PlugIns/DiskDiag/DiskDiagPlugIn.h"
#include "PlugIns/DiskDiag/ErrorHandlerCallbackToScript.h"
#include "PlugIns/framework/ScriptInterrupt.h"
#include "engine/MessageManager.h"

namespace {

// Hook answers to the test.
constexpr int kDefault = 0;
constexpr int kGoOn = 1;
constexpr int kStop = 2;

// What a script answer above ABORT_OPERATION and DEFAULT_ACTION still stops.
constexpr std::uint32_t kStopAnswer = 4;

// The length is clipped because first() is undefined beyond the span: a transferLength of 512 in a
// 4096-byte buffer gives 512 bytes, one of 8192 gives 4096.
std::span<const std::uint8_t> dataOf(const QyrDIF::ScsiCommandRecord& record) {
  return record.dataBuffer.first(std::min<std::size_t>(record.transferLength, record.dataBuffer.size()));
}

}  // namespace

bool DiskDiagPlugIn::aborting() const { return abort_.load() || scriptInterrupted(); }

bool DiskDiagPlugIn::verbose() { return verbosity_.VarValue<int>::getRaw() != 0; }

// Adds as unsigned, so that a count of 2147483647 wraps to -2147483648 instead of overflowing a
// signed int. The error hooks call this before they test for an abort, so an error met while
// stopping is counted too.
void DiskDiagPlugIn::countError() {
  const auto count = static_cast<unsigned int>(errorCount_.VarValue<int>::getRaw());
  errorCount_.VarValue<int>::setRaw(static_cast<int>(count + 1u));
}

// IGNORE_ERROR goes on; ABORT_SCRIPT, ABORT_OPERATION (which also asks the command
// to let the script go on), 4 and a handler that could not be called stop the test;
// DEFAULT_ACTION and any other answer take the test's default. An abort request
// stops the test whatever the script said.
int DiskDiagPlugIn::answerOf(std::uint32_t scriptAnswer, bool notCalled) {
  int answer = kDefault;
  if (notCalled) {
    answer = kStop;
  } else {
    switch (scriptAnswer) {
      case IGNORE_ERROR: answer = kGoOn; break;
      case ABORT_OPERATION:
        // execute() reads this flag after the test and turns PLUGIN_SCRIPT_ABORTED into
        // PLUGIN_NO_ERROR; ABORT_SCRIPT leaves it unset and the script ends.
        stop_ = true;
        answer = kStop;
        break;
      case ABORT_SCRIPT:
      case kStopAnswer: answer = kStop; break;
      default: break;
    }
  }
  // Asked again after the handler has returned, since an abort can arrive while the script code
  // runs.
  return aborting() ? kStop : answer;
}

// Keeps the percentage because heartbeat() takes none: a later heartbeat reports the last value
// stored here.
int DiskDiagPlugIn::progress(std::uint8_t percent) {
  lastPercent_ = percent;
  return heartbeat();
}

int DiskDiagPlugIn::heartbeat() {
  if (aborting()) return kStop;
  ErrorHandlerCallbackToScript call(stack(), "DiagHeartbeatErrorHandler");
  call.push32(lastPercent_);
  const std::uint32_t answer = call.call(getErrorHandler());
  // Unlike in the error hooks, a handler that could not be called does not stop the test. It leads
  // to the session's own gauge, as do DEFAULT_ACTION and answers above 4; a 4 goes on to
  // answerOf() and stops.
  if (call.failure() != 0 || answer == DEFAULT_ACTION || answer > kStopAnswer) {
    if (MessageManager* sink = getMessageSink(); sink != nullptr) sink->setTestProgress(lastPercent_);
    return aborting() ? kStop : kDefault;
  }
  return answerOf(answer, false);
}

void DiskDiagPlugIn::message(const std::string& text) {
  if (verbose()) printSessionMessage(text + "\n", 1);
}

// Printed whatever the verbosity. The choice of text needs stop_ as answerOf() left it, so it has
// to run before execute() clears the flag.
void DiskDiagPlugIn::aborted() {
  printSessionMessage(stop_ ? "Test stopped at request of script.\n" : "Abort request received.\n", 1);
}

int DiskDiagPlugIn::lbaCompareError(std::uint64_t lba, std::span<const std::uint8_t> expected,
                                    std::span<const std::uint8_t> actual) {
  countError();
  if (aborting()) return kStop;
  ErrorHandlerCallbackToScript call(stack(), "LbaCompareErrorHandler");
  // The pushes follow the order of the LbaCompareErrorHandler prototype in the plug-in's table:
  // address, expected data, compared data.
  call.push64(lba);
  call.pushBytes(expected);
  call.pushBytes(actual);
  const std::uint32_t answer = call.call(getErrorHandler());
  return answerOf(answer, call.failure() != 0);
}

int DiskDiagPlugIn::senseError(QyrDIF::ScsiCommandRecord& record, QyrDIF::CScsi&) {
  countError();
  if (aborting()) return kStop;
  ErrorHandlerCallbackToScript call(stack(), "DiagScsiSenseErrorHandler");
  call.pushBytes(record.cdbCopyOut);
  call.pushBytes(record.senseBuffer);
  call.pushBytes(dataOf(record));
  const std::uint32_t answer = call.call(getErrorHandler());
  // With no handler to inform, the command and sense bytes go to the session. The message line
  // depends on the verbosity, the dumps do not, and answerOf() then stops the test.
  if (call.failure() != 0) {
    message("SCSI error encountered, no error handler defined.");
    for (const std::string& dump : {dumpBytes("CDB:   ", record.cdbCopyOut), dumpBytes("Sense: ", record.senseBuffer)})
      if (!dump.empty()) printSessionMessage(dump, 1);
  }
  return answerOf(answer, call.failure() != 0);
}

int DiskDiagPlugIn::statusError(QyrDIF::ScsiCommandRecord&, QyrDIF::CScsi&) {
  countError();
  if (aborting()) return kStop;
  ErrorHandlerCallbackToScript call(stack(), "DiagScsiStatusErrorHandler");
  // Fills the prototype's one parameter, "reserved"; the status itself is not passed to the
  // script.
  call.push32(0);
  const std::uint32_t answer = call.call(getErrorHandler());
  return answerOf(answer, call.failure() != 0);
}

int DiskDiagPlugIn::transportError(std::uint32_t& code, QyrDIF::ScsiCommandRecord& record, QyrDIF::CScsi&) {
  countError();
  if (aborting()) return kStop;
  ErrorHandlerCallbackToScript call(stack(), "DiagScsiTransportErrorHandler");
  // The script sees one of two DIAG_ codes here, whereas the ATA hook below hands its code on
  // unchanged.
  call.push32(code == QyrDIF::SCSI_ERROR_TARGET_WRITE_PROTECTED ? DIAG_TRANSPORT_DRIVE_NOT_WRITEABLE
                                                                : DIAG_TRANSPORT_UNKNOWN_ERROR);
  call.pushBytes(record.cdbCopyOut);
  call.pushBytes(dataOf(record));
  const std::uint32_t answer = call.call(getErrorHandler());
  return answerOf(answer, call.failure() != 0);
}

int DiskDiagPlugIn::transportError(std::uint32_t& code, QyrDIF::AtaCommandRecord&, QyrDIF::CAta&) {
  countError();
  if (aborting()) return kStop;
  ErrorHandlerCallbackToScript call(stack(), "DiagAtaTransportErrorHandler");
  call.push32(code);
  const std::uint32_t answer = call.call(getErrorHandler());
  return answerOf(answer, call.failure() != 0);
}

// Sixteen bytes a line, each line led by its hexadecimal offset. With the 7-character label "CDB:
// ", 18 bytes give a line at 0000 with 16 values and a line of 7 spaces, 0010 and 2 values.
std::string DiskDiagPlugIn::dumpBytes(std::string_view label, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.data() == nullptr) return {};
  std::string out(label);
  char text[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) {
      // Lines after the first are indented under the label's end.
      if (i != 0) out.append(label.size(), ' ');
      // The mask keeps the offset at four digits, which text has room for; byte 65536 is labelled
      // 0000 again.
      std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(i & 0xFFFF));
      out += text;
    }
    std::snprintf(text, sizeof text, " %02X", static_cast<unsigned>(bytes[i]));
    out += text;
    if (i % 16 == 15 || i + 1 == bytes.size()) out += '\n';
  }
  return out;
}
