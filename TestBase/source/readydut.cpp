/*
 * Each step is judged by the status and sense of the last command sent. go repeats Test Unit Ready
 * until the unit attentions are gone, and the final answer picks the capacity read, the start or
 * the corrupt-format handling. A successful start or format leads on to capacityCheck, which can
 * itself turn to the corrupt-format handling. No other command may come between a probe and the
 * tests that read its result.
 */
#include "TestBase/source/readydut.h"

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/cioto.h"
#include "TestBase/source/format.h"
#include "TestBase/source/info.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/logFunc.h"
#include "TestBase/source/smart.h"
#include "TestBase/source/vermin.h"
#include "platform/IoClock.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr int kUnitAttentions = 10;
constexpr ui16 kStartTimeOut = 30;

// A probe whose failure is seen here, not counted as a failed command.
template <class Command>
void probe(Command command) {
  // The mask is 0xFF afterwards, whatever it was before.
  stat_mask(0);
  command();
  stat_mask(0xFF);
}

void testUnitReady() {
  probe([] { drTur(); });
}

// CHECK CONDITION with the sense of a corrupted format.
bool formatIsCorrupt() {
  return isStatus(2) && (matchKCQ(3, 0x31, -1) || matchKCQ(4, 0x19, 0x00) || matchKCQ(4, 0x1C, -1));
}

}  // namespace

bool CReadyDUT::go(bool verbose) {
  formatCorrupt_ = false;
  lastLBA_ = 0;
  blockSize_ = 0;
  formatted_ = false;

  if (verbose) logp("Clearing Unit Attention");
  // The first answer that is not a unit attention ends the loop and is the one judged below; a
  // tenth unit attention in a row falls through to the failure.
  for (int i = 0; i < kUnitAttentions; ++i) {
    testUnitReady();
    if (!expKCQ(6, -1, -1)) break;
    if (verbose)
      logp("   UA = %1.1x/%2.2x/%2.2x", static_cast<unsigned>(get_byte("S", 2) & 0x0F),
           static_cast<unsigned>(get_byte("S", 12)), static_cast<unsigned>(get_byte("S", 13)));
  }
  if (commandOk()) return capacityCheck(verbose);
  if (expKCQ(2, 0x04, -1)) return start(verbose);
  if (formatIsCorrupt()) return formatCorruptHandling(verbose);
  if (verbose) {
    fail("Error issuing Test Unit Ready");
    logError();
  }
  return false;
}

bool CReadyDUT::formatCorruptHandling(bool verbose) {
  if (verbose) logp("Format Corrupt");
  formatCorrupt_ = true;
  if (!fmtIfCorrupt_) {
    // An accepted corrupt format counts as ready even when the capacity cannot be read; lastLBA_
    // and blockSize_ then stay 0.
    if (allowFmtCorrupt_) {
      readCapacity(verbose);
      return true;
    }
    logError();
    return false;
  }
  // A drive still corrupt after this go's format is not formatted again.
  if (formatted_) {
    logError();
    return false;
  }
  return format(verbose) && capacityCheck(verbose);
}

bool CReadyDUT::format(bool verbose) {
  // Set before the format is tried, because capacityCheck and formatCorruptHandling call each
  // other and this flag ends that circle after one format.
  formatted_ = true;
  {
    // The block limits the long time-out to the format itself; the Test Unit Ready after it runs
    // with the earlier one.
    cioto timeOut(fmtTimeOut_);
    if (!formatDrive(true, false)) return false;
  }
  testUnitReady();
  if (commandOk()) {
    if (verbose) logp("Format Corrupt cleared");
    formatCorrupt_ = false;
    return true;
  }
  fail("Error on Test Unit Ready following format");
  logError();
  return false;
}

bool CReadyDUT::readCapacity(bool verbose) {
  if (verbose) logp("Reading Capacity");
  probe([] { drReadCapacity(0, 0); });
  if (!commandOk()) return false;
  lastLBA_ = get_long("R", 0);
  blockSize_ = get_long("R", 4);
  if (verbose) {
    logp("Last LBA   = 0x%lx", static_cast<unsigned long>(lastLBA_));
    logp("Block Size = 0x%lx", static_cast<unsigned long>(blockSize_));
  }
  return true;
}

bool CReadyDUT::capacityCheck(bool verbose) {
  if (readCapacity(verbose)) return true;
  if (formatIsCorrupt()) return formatCorruptHandling(verbose);
  if (expKCQ(-1, 0x5D, -1) || expKCQ(1, 0x0B, 0x5D)) {
    logp_notime("  SMART trip detected");
    // Without leave to clear the trip, go ends with false but no fail().
    if (!clearSmartTrip_) return false;
    logp_notime("  ...Clearing SMART Trip");
    clearSmart();
    if (readCapacity(verbose)) return true;
  }
  fail("Error performing Read Capacity");
  logError();
  return false;
}

bool CReadyDUT::start(bool verbose) {
  // A SAS drive is started with IMMED, so the command returns before spin-up and must be followed
  // by polling; other drives spin up within the command's 30 s.
  const bool immediate = isSAS();
  bool started = false;
  {
    cioto timeOut(kStartTimeOut);
    if (verbose) logp("Starting Drive");
    started = drStartStopUnit(immediate ? 1 : 0, 1) == 0;
  }
  if (!started) {
    fail("Error performing Start Stop Unit");
    logError();
    return false;
  }
  testUnitReady();
  // A drive started with IMMED answers "becoming ready" until it has spun up.
  if (immediate) {
    // With kStartTimeOut at 30 this is 30000 ms from now, about 30 polls at one a second; any
    // sense other than 2/04/01 ends the wait earlier.
    const std::uint64_t deadline = platform::ioNow() + platform::millisecondsToTicks(1000ULL * kStartTimeOut);
    while (expKCQ(2, 0x04, 0x01) && platform::ioNow() < deadline) {
      delays(1);
      testUnitReady();
    }
  }
  if (commandOk()) return capacityCheck(verbose);
  fail("Error on Test Unit Ready following Start Stop Unit");
  logError();
  return false;
}
