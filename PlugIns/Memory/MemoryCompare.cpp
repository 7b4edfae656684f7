// The compares: memcmp, and cmp with its error count, threshold, "EHCmp" handler,
// report and pause.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/MessageManager.h"
#include "PlugIns/Memory/StringPlugIn.h"
#include "engine/VirtualMachineStack.h"

using CommandTable::Result;

namespace {

constexpr const char* kCompareHandler = "EHCmp";

// The first offset at which the ranges differ, or `count` when they are equal.
std::uint32_t firstDifference(const unsigned char* a, const unsigned char* b, std::uint32_t count) {
  if (count == 0) return 0;
  return static_cast<std::uint32_t>(std::mismatch(a, a + count, b).first - a);
}

}  // namespace

Result<int> StringPlugIn::memcmp(Reference buf1, Reference buf2, std::uint32_t count) {
  const Bytes a = bytesAt(buf1);
  const Bytes b = bytesAt(buf2);
  if (!a.named || !b.named || a.size < count || b.size < count) return PLUGIN_RUNTIME_BOUNDARY;
  const std::uint32_t at = firstDifference(a.data, b.data, count);
  int result = 0;
  if (at < count) result = a.data[at] < b.data[at] ? -1 : 1;
  return result;
}

Result<int> StringPlugIn::cmp(Reference buf1, Reference buf2, std::uint32_t count, std::uint32_t pom) {
  const Bytes a = bytesAt(buf1);
  const Bytes b = bytesAt(buf2);
  if (!a.named || !b.named || a.size < count || b.size < count) return PLUGIN_RUNTIME_BOUNDARY;

  const std::uint32_t at = firstDifference(a.data, b.data, count);
  if (at == count) return 0;
  const int result = a.data[at] < b.data[at] ? -1 : 1;
  cmpoffset_->setRaw(at);

  std::uint32_t answer = IGNORE_ERROR;
  bool report = false;
  std::uint32_t outcome = raiseCompareError(a, b, count, at, answer, report);

  if (report) {
    // The handler may have changed or re-sized the buffers: look at them afresh and
    // never report beyond what both still hold.
    const Bytes now1 = bytesAt(buf1);
    const Bytes now2 = bytesAt(buf2);
    const std::uint32_t held = std::min({count, now1.size, now2.size});
    if (held != 0) reportCompareErrors(held, now1.data, now2.data);
  }
  if (pom != 0) {
    if (MessageManager* sink = getMessageSink(); sink != nullptr) sink->pause();
  }
  if (outcome == PLUGIN_NO_ERROR_HANDLER || answer == DEFAULT_ACTION) outcome = PLUGIN_SCRIPT_ABORTED;
  if (continueOnError()) outcome = PLUGIN_NO_ERROR;

  return {result, static_cast<ePlugInError>(outcome)};
}

std::uint32_t StringPlugIn::raiseCompareError(const Bytes& buf1, const Bytes& buf2, std::uint32_t count,
                                              std::uint32_t firstError, std::uint32_t& answer, bool& report) {
  answer = IGNORE_ERROR;
  report = false;
  const std::uint32_t errors = cec_->getRaw() + 1u;  // unsigned: wraps, never overflows
  cec_->setRaw(errors);

  if (errors < ctc_->getRaw()) {
    // Below the threshold a script with a handler hears nothing; one without sees
    // the report.
    if (checkErrorHandler(kCompareHandler) != PLUGIN_NO_ERROR) report = true;
    return PLUGIN_NO_ERROR;
  }

  report = true;
  compare1_.point(buf1.data, count);
  compare2_.point(buf2.data, count);
  if (const ePlugInError check = checkErrorHandler(kCompareHandler); check != PLUGIN_NO_ERROR) return check;

  VirtualMachineStack& values = *getVMStack();
  const std::uint32_t before = values.size();
  pushReference(&compare1_.entry, 0);
  pushReference(&compare2_.entry, 0);
  values.push32(count);
  values.push32(firstError);
  std::uint32_t ehCode = IGNORE_ERROR;
  const std::uint32_t called = callErrorHandler(kCompareHandler, ehCode);
  if (called != 0) {
    // A handler that did not run may have left its arguments behind.
    while (values.size() > before) values.pop64();
    return called;
  }
  answer = ehCode;
  return mapHandlerAnswer(ehCode);
}

std::uint32_t StringPlugIn::mapHandlerAnswer(std::uint32_t ehCode) {
  return ehCode == ABORT_SCRIPT ? PLUGIN_SCRIPT_ABORTED : PLUGIN_NO_ERROR;
}

void StringPlugIn::reportCompareErrors(std::uint32_t count, const unsigned char* buf1, const unsigned char* buf2) {
  printSessionMessage("Compare error:\noff buf1 buf2\n-------------\n", 1);
  // At least one line, also when cmprunlen is 0.
  const std::uint32_t most = std::max(cmprunlen_->getRaw(), 1u);
  std::uint32_t lines = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (buf1[i] == buf2[i]) continue;
    char line[48];
    std::snprintf(line, sizeof line, "%02X   %02X   %02X\n", static_cast<unsigned>(i), static_cast<unsigned>(buf1[i]),
                  static_cast<unsigned>(buf2[i]));
    printSessionMessage(line, 1);
    if (++lines >= most) {
      printSessionMessage("Error run count exceeded.  Aborting compare.\n", 1);
      break;
    }
  }
}
