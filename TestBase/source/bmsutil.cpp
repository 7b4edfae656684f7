/*
 * Changes drive settings for background scanning and idle read after write, and decodes the log
 * page that reports on both. A change is a read-modify-write: MODE SENSE fills "R", the data is
 * copied to "W", a bit or byte is edited there and MODE SELECT sends it back. Reports work on
 * offsets into "R", so the log page must be the last thing read there; findBGOffset issues a new
 * LOG SENSE itself, while the fill functions use what the buffer holds. IRAW parameters are
 * unpacked into structs before printing, scan entries print straight from the buffer.
 */
#include "TestBase/source/bmsutil.h"

#include <algorithm>
#include <cstddef>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui8 kBgLogPage = 0x15;
constexpr ui8 kBgControlPage = 0x1C, kBgControlSubpage = 0x01;
constexpr ui8 kIrawPage = 0x3A;
constexpr ui32 kScanEntrySize = 24;

const char* textOf(std::initializer_list<std::pair<ui32, const char*>> table, ui32 value, const char* other) {
  for (const auto& [key, text] : table)
    if (key == value) return text;
  return other;
}

ui8 readByte(ui32 at) { return get_byte("R", at); }
ui16 readInt(ui32 at) { return get_int("R", at); }
ui32 readLong(ui32 at) { return get_long("R", at); }
unsigned long readUL(ui32 at) { return readLong(at); }

// LOG SENSE of the background scan results page into the read buffer.
bool readBgLog() { return drLogSense(0, 0, 0, kBgLogPage, 0, 0xFFFF) == 0; }

// Where the log page in the read buffer ends: its page length, within the bytes
// the last command received, so that no walk reads what an earlier command left.
ui32 pageEnd() { return std::min<ui32>(get_f_stats("BR"), 4u + readInt(2)); }

// MODE SENSE (6) of a page (DBD 0, current values, 255 bytes); what came is copied
// to the write buffer with PS cleared, `length` the mode data length.
bool sensePage(ui8 page, ui8 subpage, ui8& length) {
  if (drModeSense6(0, 0, page, 255, subpage) != 0) return false;
  const ui32 received = get_f_stats("BR");
  if (received != 0) copybuf("RW", 0, received);
  // The mode data length does not count its own byte, which is why selectPage sends length + 1
  // bytes: 0x23 means 36.
  length = readByte(0);
  // The page starts at byte 12, after the 4-byte mode header and one 8-byte block descriptor, so
  // the offsets 16 to 19 used below are page bytes 4 to 7. PS is reserved in MODE SELECT and must
  // go out as 0.
  put_byte("W", 12, static_cast<ui8>(get_byte("W", 12) & 0x7F));
  return true;
}

// MODE SELECT (6) of the write buffer's page, PF 1 and SP 1.
bool selectPage(ui8 length) { return drModeSelect6(1, 1, static_cast<ui8>(length + 1)) == 0; }

void setBit(ui32 at, ui8 mask, bool on) {
  const ui8 old = get_byte("W", at);
  put_byte("W", at, static_cast<ui8>(on ? old | mask : old & ~mask));
}

void parameterLines(ui32 at) {
  logp_notime("\tParameter Code   = 0x%04X", readInt(at));
  logp_notime("\tByte 2           = 0x%02X", readByte(at + 2));
  logp_notime("\tParameter Length = 0x%02X", readByte(at + 3));
}

// Sets or clears an enable bit of the background control page, then checks that
// the scan of `status` no longer runs.
bool bgDisable(ui32 byte, const char* setting, ui8 status, const char* stillRunning, const char* done) {
  ui8 length = 0;
  if (!sensePage(kBgControlPage, kBgControlSubpage, length)) return false;
  // Header for MODE SELECT: mode data length, medium type and device-specific byte 0, block
  // descriptor length 8.
  put_long("W", 0, 8);
  // `byte` is 16 for the medium scan and 17 for the pre-scan; bit 0 enables either one.
  setBit(byte, 0x01, false);
  logp_notime("%s", setting);
  if (!selectPage(length)) return false;
  if (!readBgLog()) return false;
  // The status parameter starts at byte 4, right after the page header, and the scan status is its
  // byte 9, hence 13.
  const ui8 now = readByte(13);
  bool ok = true;
  // Only the scan just disabled counts as a failure; after BMSDisable a status of 2, a running
  // pre-scan, passes.
  if (now == status) {
    fail("%s", stillRunning);
    ok = false;
  } else {
    logp_notime("%s", done);
  }
  logp_notime("\tBGMS scan status  = (0x%02X)%s", now, BMSStatusText(now));
  return ok;
}

// Rewrites the IRAW page with bit `mask` of byte 16 set or cleared.
bool irawBit(ui8 mask, bool on, bool wholeHeader, const char* senseFailure, const char* selectFailure,
             const char* done) {
  xfermode("DMARW", 0);
  ui8 length = 0;
  if (!sensePage(kIrawPage, 0, length)) {
    // A null message means the failure is returned without a fail report.
    if (senseFailure != nullptr) fail("%s", senseFailure);
    return false;
  }
  // Either way the mode data length goes out as 0, since MODE SELECT reserves it. The long write
  // also zeroes bytes 1 and 2 and sets the descriptor length to 8, while the byte write leaves
  // those as sensed.
  if (wholeHeader) put_long("W", 0, 8);
  else put_byte("W", 0, 0);
  setBit(16, mask, on);
  if (!selectPage(length)) {
    fail("%s", selectFailure);
    return false;
  }
  logp_notime("%s", done);
  return true;
}

// Rewrites one byte of the IRAW page.
bool irawByte(ui32 at, ui8 value, bool clearByte2, const char* senseFailure, const char* selectFailure,
              const char* done) {
  xfermode("DMARW", 0);
  ui8 length = 0;
  if (!sensePage(kIrawPage, 0, length)) {
    fail("%s", senseFailure);
    return false;
  }
  put_byte("W", 0, 0);
  if (clearByte2) put_byte("W", 2, 0);
  put_byte("W", at, value);
  if (!selectPage(length)) {
    fail("%s", selectFailure);
    return false;
  }
  // `done` is itself the format here and must hold exactly one integer conversion for `value`.
  logp_notime(done, value);
  return true;
}

bool irawRead(ui32 at, ui8& value, const char* failure) {
  xfermode("DMARW", 0);
  // Zeroed first, so a caller that ignores the result sees 0 after a failure.
  value = 0;
  if (drModeSense6(0, 0, kIrawPage, 255, 0) != 0) {
    fail("%s", failure);
    return false;
  }
  value = readByte(at);
  return true;
}

ui32 irawModeBit(ui8 mask) {
  if (drModeSense6(0, 0, kIrawPage, 255, 0) != 0) {
    fail("Mode sense page 0x3A failed");
    // A failed read returns 0, the same as a clear bit; the fail report is what tells them apart.
    return 0;
  }
  return (readByte(16) & mask) != 0 ? 1 : 0;
}

}  // namespace

const char* BMSStatusText(ui32 status) {
  return textOf({{0, "No scans active."},
                 {1, "BG medium scan is active."},
                 {2, "Pre-scan is active."},
                 {3, "Scan halted due to fatal error."},
                 {4, "Scan halted due to a vendor specific pattern of errors."},
                 {5, "Scan halted due to medium formatted without P-List."},
                 {6, "Scan Halted - disabled by factory."},
                 {7, "Scan halted due to temperature out of allowed range."},
                 {8, "Scan suspended until BMS Interval Time expires."}},
                status, "Reserved");
}

const char* BMSReassignText(ui32 status) {
  return textOf({{0, "No reassignment needed."},
                 {1, "Reassignment pending (DAR)."},
                 {2, "LBA successfully reassigned by drive."},
                 {3, "Reserved."},
                 {4, "Reassignment failed."},
                 {5, "LBA recovered via re-write."}},
                status, "Reserved");
}

// The codes form three groups, 0 for verify, 64 for re-verify and 128 for re-write, with the
// outcome 0 to 4 added: 66 is 64 + 2, a hard reallocation during re-verify.
const char* IRAWActionText(ui32 action) {
  return textOf({{0, "Verify: No action."},
                 {1, "Verify: rewritten."},
                 {2, "Verify: hard reallocated."},
                 {3, "Verify: soft reallocated."},
                 {4, "Verify: reallocation failed."},
                 {64, "Re-verify: No action."},
                 {65, "Re-verify: rewritten."},
                 {66, "Re-verify: hard reallocated."},
                 {67, "Re-verify: soft reallocated."},
                 {68, "Re-verify: reallocation failed."},
                 {128, "Re-write: No action."},
                 {129, "Re-write: rewritten."},
                 {130, "Re-write: hard reallocated."},
                 {131, "Re-write: soft reallocated."},
                 {132, "Re-write: reallocation failed."}},
                action, "Action not defined");
}

// ---- BMS control ---------------------------------------------------------------------

bool BMSEnableAndStart() {
  ui8 length = 0;
  if (!sensePage(kBgControlPage, kBgControlSubpage, length)) return false;
  put_long("W", 0, 8);
  setBit(16, 0x01, true);
  // The interval is kept aside and set to 0 for the start, so that the scan need not wait for it;
  // the second MODE SELECT puts it back, with the enable bit still set.
  const ui16 interval = get_int("W", 18);
  put_int("W", 18, 0);
  logp_notime("Setting EN_BMS=1 and BMS Interval Time=0 ");
  if (!selectPage(length)) return false;
  logp_notime("Delaying 5 seconds to allow BGMS to start");
  delays(5);
  if (readBgLog()) {
    const ui8 status = readByte(13);
    if (status == 1) {
      logp_notime("BGMS scanning has started");
    } else {
      // A scan that did not start gives a fail report but not a false return: the interval is
      // still restored, and the result tells whether the mode commands worked.
      fail("BGMS scanning status should be 0x01");
      logp_notime("Status detected = 0x%02X", status);
    }
  }
  // "W" still holds the page as sent, because the LOG SENSE in between fills "R", so changing this
  // one field is enough.
  put_int("W", 18, interval);
  if (!selectPage(length)) return false;
  logp_notime("Returned original BMS Interval Time");
  return true;
}

bool BMSDisable() {
  return bgDisable(16, "Setting EN_BMS=0", 1, "BGMS scanning status should not be 0x01", "BGMS disabled");
}

bool PrescanDisable() {
  return bgDisable(17, "Setting EN_PS=0", 2, "BGMS scanning status should not be 0x02", "Pre-Scan disabled");
}

// Without scan support there is nothing to disable, which counts as success.
bool DisableBMSIfSupported() { return cVpdC3().c3_IsBgmsSupported() ? BMSDisable() : true; }

bool BMSLogClear() {
  logp("Clear Log Pages");
  return drLogSelect(1, 1, 0, 0) == 0;
}

ui16 getBMSStatus() { return readBgLog() ? readByte(13) : 0xFFFF; }

// ---- IRAW control --------------------------------------------------------------------

bool IRAWEnable() {
  return irawBit(0x01, true, false, "IRAW enable failed during mode sense", "IRAW enable failed during mode select",
                 "\tIRAW enabled");
}

bool IRAWDisable() {
  return irawBit(0x01, false, false, "IRAW disable failed during mode sense", "IRAW disable failed during mode select",
                 "\tIRAW disabled");
}

bool DisableIRAWIfSupported() { return cVpdC3().c3_isIRAWSupported() ? IRAWDisable() : true; }

bool setIRAWDelay(ui8 value) {
  return irawByte(18, value, true, "Failed setting IRAW Delay", "IRAW delay value set failed",
                  "\tIRAW delay value set = %d ms");
}

bool setIRAWPercentage(ui8 value) {
  return irawByte(17, value, false, "Failed setting IRAW retention", "IRAW retention value set failed",
                  "\tIRAW retention value set = %d percent");
}

bool getIRAWDelay(ui8& value) { return irawRead(18, value, "Failed getting IRAW Max Delay"); }
bool getIRAWPercentage(ui8& value) { return irawRead(17, value, "Failed getting IRAW retention"); }
bool getIRAWMaxQDepth(ui8& value) { return irawRead(19, value, "Failed getting IRAW Max Q-depth"); }

// The bit works in reverse: set means reassignment is off, so disabling sets it and enabling
// clears it. checkIRAWReassignDisabled returns it as it stands, 1 for disabled.
bool IRAWReassignDisable() {
  return irawBit(0x02, true, true, nullptr, "IRAW Reassign disable failed", "\tIRAW Reassign disabled");
}

bool IRAWReassignEnable() {
  return irawBit(0x02, false, true, nullptr, "IRAW Reassign enable failed", "\tIRAW Reassign enabled");
}

ui32 checkIRAWEnabled() { return irawModeBit(0x01); }

ui32 checkIRAWReassignDisabled() {
  xfermode("DMARW", 0);
  return irawModeBit(0x02);
}

bool clearLogPageData() {
  xfermode("DMARW", 0);
  logp_notime("\tClear Log Pages");
  if (drLogSelect(1, 1, 0, 0) != 0) {
    fail("Clear Log Page failed");
    return false;
  }
  return true;
}

// ---- log page access -----------------------------------------------------------------

bool findBGOffset(ui16 parameter, ui32& offset) {
  if (!readBgLog()) {
    fail("Failed during Log Sense of BG Log Data");
    return false;
  }
  const ui32 end = pageEnd();
  // Starts after the 4-byte page header and steps by the parameter's length plus its own 4 header
  // bytes: a length byte of 0x14 moves on by 24. The step is at least 4, so the walk ends even on
  // zero lengths. The bound covers the header of a parameter, not its body.
  for (ui32 at = 4; at + 4 <= end; at += readByte(at + 3) + 4u) {
    if (readInt(at) == parameter) {
      offset = at;
      return true;
    }
  }
  // Not found leaves `offset` unchanged and makes no fail report, so a caller can use it to detect
  // the end of a series.
  return false;
}

void fillParameterHeader(ui32 offset, IRAWHeader& header) {
  header.parameter = readInt(offset);
  header.control = readByte(offset + 2);
  header.len = readByte(offset + 3);
}

void fillErrorEntry(ui32 offset, IRAWErrorEntry& entry) {
  entry.timeStamp = readLong(offset);
  entry.startLBA = readLong(offset + 4);
  entry.LBAInError = readLong(offset + 8);
  entry.xfrLenInSectors = readInt(offset + 12);
  entry.actionTaken = readByte(offset + 14);
  entry.tempInDegC = readByte(offset + 15);
  entry.sense = readLong(offset + 16);
}

void fillStatistics(ui32 offset, IRAWStatistics& s) {
  // The order here is the order in the log, nine consecutive longs: field i is read from offset +
  // 4 * i, so numRewrites (index 7) comes from offset + 28. Reordering the list would mix up the
  // counters.
  ui32* const fields[] = {&s.numOpportunityLBAs, &s.numStartedLBAs,     &s.numSuspendedLBAs,
                          &s.numFailsMiscompare, &s.numFailsDiscError,  &s.numRewrittenLBAs,
                          &s.numReallocatedLBAs, &s.numRewrites,        &s.numHardReallocatedLBAs};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = readLong(offset + 4 * static_cast<ui32>(i));
  // Not taken from the log; DisplayIRAWStat prints this 0.
  s.reserved1 = 0;
}

void fillErrorParameter(ui32 offset, IRAWErrorParameter& parameter) {
  fillParameterHeader(offset, parameter.header);
  fillErrorEntry(offset + 4, parameter.error);
}

void fillStatisticsParameter(ui32 offset, IRAWStatisticsParameter& parameter) {
  fillParameterHeader(offset, parameter.header);
  fillStatistics(offset + 4, parameter.statistic);
}

// ---- display -------------------------------------------------------------------------

void DisplayBMSScanEntry(ui32 offset) {
  // Byte 8 packs two values: 0x23 is reassign status 2 and sense key 3. Byte 11 does too, with the
  // head in the high four bits and cylinder bits 16 to 19 in the low four: 0x21 with 0x2345 at
  // byte 12 gives head 2, cylinder 0x12345.
  const ui8 status = readByte(offset + 8), location = readByte(offset + 11);
  parameterLines(offset);
  logp_notime("\tPower On Minutes = 0x%08X", readLong(offset + 4));
  logp_notime("\tReassign status  = (0x%02X)%s", status >> 4, BMSReassignText(status >> 4));
  logp_notime("\tSK               = 0x%02X", status & 0x0F);
  logp_notime("\tASC              = 0x%02X", readByte(offset + 9));
  logp_notime("\tASCQ             = 0x%02X", readByte(offset + 10));
  logp_notime("\tFRU              = 0x%02X", readByte(offset + 16));
  const unsigned long cylinder = (static_cast<unsigned long>(location & 0x0F) << 16) | readInt(offset + 12);
  logp_notime("\tLBA = 0x%08lX   C/H/S = 0x%05lX/0x%02X/0x%04X\n", readUL(offset + 20), cylinder, location >> 4,
              readInt(offset + 14));
}

void DisplayBMSStatus(ui32 offset) {
  paragph("Background Status Parameter");
  parameterLines(offset);
  logp_notime("\tPower On Minutes = 0x%08X", readLong(offset + 4));
  const ui8 status = readByte(offset + 9);
  logp_notime("\tBMS scan status  = (0x%02X)%s", status, BMSStatusText(status));
  logp_notime("\tNumber of scans  = 0x%04X", readInt(offset + 10));
  // Progress is a fraction of 65536: 0x8000 gives 50, and the highest value, 0xFFFF, gives 99,
  // never 100.
  const ui16 progress = readInt(offset + 12);
  logp_notime("\tScan progress    = (0x%04X) or %d percent complete\n", progress,
              static_cast<int>(progress * 100u / 65536u));
}

bool DisplayBMSRefresh(ui32 offset) {
  if (readInt(offset) != 0x8000) return false;
  paragph("BGMS Refresh Counter");
  parameterLines(offset);
  logp_notime("\tLast scrub time  = 0x%08lX", readUL(offset + 4));
  const ui32 length = readByte(offset + 3), end = pageEnd();
  // The length covers the 4-byte scrub time and then 4 bytes a head: length 12 gives heads 0 and
  // 1. The second test keeps the reads within the page when the length claims more than was
  // received.
  for (ui32 h = 0; 4 * h + 4 < length && offset + 12 + 4 * h <= end; ++h)
    logp_notime("\t Head #%02ld      = 0x%08lX", static_cast<long>(h), readUL(offset + 8 + 4 * h));
  return true;
}

void DisplayIRAWErrorEntry(const IRAWErrorParameter& p) {
  logp_notime("\t\tParameter Code         = 0x%04X", p.header.parameter);
  logp_notime("\t\tByte 2                 = 0x%02X", p.header.control);
  logp_notime("\t\tParameter Length       = 0x%02X", p.header.len);
  logp_notime("\t\tTime Stamp             = 0x%08lX", static_cast<unsigned long>(p.error.timeStamp));
  logp_notime("\t\tStart LBA              = 0x%08lX", static_cast<unsigned long>(p.error.startLBA));
  logp_notime("\t\tLBA In Error           = 0x%08lX", static_cast<unsigned long>(p.error.LBAInError));
  logp_notime("\t\tXfrLenInSectors        = 0x%04X", p.error.xfrLenInSectors);
  logp_notime("\t\tActionTaken            = (0x%02X)%s", p.error.actionTaken, IRAWActionText(p.error.actionTaken));
  logp_notime("\t\tTempInCelsius          = 0x%02X", p.error.tempInDegC);
  logp_notime("\t\tSense                  = 0x%08lX", static_cast<unsigned long>(p.error.sense));
  logp_notime("%s", "");
}

void DisplayIRAWStat(const IRAWStatisticsParameter& p) {
  const IRAWStatistics& s = p.statistic;
  logp_notime("\t\tParameter Code         = 0x%04X", p.header.parameter);
  logp_notime("\t\tByte 2                 = 0x%02X", p.header.control);
  logp_notime("\t\tParameter Length       = 0x%02X", p.header.len);
  const auto line = [](const char* format, ui32 value) { logp_notime(format, static_cast<unsigned long>(value)); };
  line("\t\tNumOpportunityLBAs     = 0x%08lX", s.numOpportunityLBAs);
  line("\t\tNumStartedLBAs         = 0x%08lX", s.numStartedLBAs);
  line("\t\tNumSuspendedLBAs       = 0x%08lX", s.numSuspendedLBAs);
  line("\t\tNumFailsMiscompare     = 0x%08lX", s.numFailsMiscompare);
  line("\t\tNumFailsDiscError      = 0x%08lX", s.numFailsDiscError);
  line("\t\tNumRewrittenLBAs       = 0x%08lX", s.numRewrittenLBAs);
  line("\t\tnumReallocatedLBAs     = 0x%08lX", s.numReallocatedLBAs);
  line("\t\tNumRewrites            = 0x%08lX", s.numRewrites);
  line("\t\tnumHardReallocatedLBAs = 0x%08lX", s.numHardReallocatedLBAs);
  line("\t\tReserved1              = 0x%08lX", s.reserved1);
}

ui32 GetIRAWSectorCount(const IRAWStatistics& statistics) {
  return statistics.numStartedLBAs - statistics.numSuspendedLBAs;
}

bool DisplayIRAWStatistics() {
  ui32 offset = 0;
  if (!findBGOffset(0x8FFF, offset)) {
    fail("Unable to find IRAW Statistics");
    return false;
  }
  IRAWStatisticsParameter parameter;
  fillStatisticsParameter(offset, parameter);
  DisplayIRAWStat(parameter);
  return true;
}

bool DisplayBGMSLog(bool IRAWPresent) {
  // The end is fixed here, while the byte count still belongs to the LOG SENSE that filled "R".
  const ui32 end = pageEnd();
  logp_notime("\tBGMS page length = 0x%04X\n", readInt(2));
  DisplayBMSStatus(4);
  paragph("Medium Scan Parameters");
  // The 4-byte page header and the 16-byte status parameter after it put the first scan entry at
  // 20.
  ui32 offset = 20;
  for (ui32 i = 0; i < 2048 && offset + kScanEntrySize <= end; ++i, offset += kScanEntrySize) {
    const ui16 code = readInt(offset);
    // Scan entries are numbered from 1 without gaps, so the first other code ends the list and
    // leaves `offset` at the parameter after it, where the refresh counter is tried.
    if (code != i + 1 || code > 0x8000) break;
    DisplayBMSScanEntry(offset);
    if ((readByte(offset + 8) & 0x0F) == 0 || readByte(offset + 9) == 0) fail("Sense Key or ASC should be non-zero");
  }
  const bool refresh = offset + 4 <= end && DisplayBMSRefresh(offset);
  // With IRAW the result tells whether the statistics were found, without it whether the refresh
  // counter was shown.
  if (!IRAWPresent) return refresh;
  // Error entries have consecutive codes from 0x8100, and the first one not found ends the loop;
  // 0x8FFF is left for the statistics. A lookup costs a LOG SENSE that rewrites "R", so an entry
  // is unpacked before the next one is sought.
  for (ui16 code = 0x8100; code < 0x8FFF; ++code) {
    ui32 found = 0;
    if (!findBGOffset(code, found)) break;
    IRAWErrorParameter parameter;
    fillErrorParameter(found, parameter);
    DisplayIRAWErrorEntry(parameter);
  }
  ui32 found = 0;
  if (!findBGOffset(0x8FFF, found)) return false;
  IRAWStatisticsParameter statistics;
  fillStatisticsParameter(found, statistics);
  DisplayIRAWStat(statistics);
  return true;
}

bool DisplayBMSLog(bool IRAWPresent) {
  if (!readBgLog()) return false;
  paragph("Dumping raw BGMS log");
  rptbuf("R", 0, 256);
  paragph("Displaying parsed BGMS log");
  DisplayBGMSLog(IRAWPresent);
  return true;
}
