/*
 * Builds diagnostic pages in "W", sends them with SEND DIAGNOSTIC and reads page 90h back into "R"
 * to learn which heads are off and whether the drive is still working. A head change takes two
 * sends, a setup page with the operation and head mask and then a start page, followed by polls
 * until byte 5 leaves the in-progress code. Nothing is cached: a head or status query reads page
 * 90h again and overwrites "R", so a value needed later must be taken out of the buffer first.
 */
#include "TestBase/source/Yubutil.h"

#include <algorithm>
#include <array>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/info.h"
#include "TestBase/source/vermin.h"
#include "config/ConsoleConfig.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui8 kActivateAll = 1, kDepop = 2;
constexpr ui8 kInProgress = 0x84;
constexpr ui32 kSenseBytes = 252;  // the sense buffer "S"

using Page = std::array<ui8, YUB_REMAN_PAGE_LEN>;

// "W" from its start: zero-filled over the page, then the page's bytes.
void putPage(const Page& page) {
  dmarst("w");
  setfill_buf("W");
  fillbyte(0, 0, YUB_REMAN_PAGE_LEN);
  for (ui32 i = 0; i < page.size(); ++i) put_byte("W", i, page[i]);
}

// SEND DIAGNOSTIC with PF 1 of the page in "W" (4 or 12 bytes).
ui16 sendPage(ui16 length) { return drSendDiagnostic(0, 1, 0, 0, 0, length); }

// Bytes 2 and 3 hold the length of what follows, 8, which with the 4 header bytes makes the 12 of
// YUB_REMAN_PAGE_LEN. Byte 8 is the head mask, the position the drive's report also uses for its
// depopped heads.
Page testSetUp(ui8 operation, ui8 mask) {
  return {YUB_REMAN_PAGE_CODE, YUB_TEST_SETUP, 0, 8, operation, 0, 0, 0, mask, 0, 0, 0};
}

// Page 90h into "R", zero-filled over the page first. A failed read is an explicit
// error, and "R" keeps zeros where the page would be.
bool readPage() {
  dmarst("r");
  setfill_buf("R");
  fillbyte(0, 0, YUB_REMAN_PAGE_LEN);
  drReceiveDiagnostic(1, YUB_REMAN_PAGE_CODE, YUB_REMAN_PAGE_LEN);
  if (commandOk()) return true;
  fail("Remanufacturing page 0x%02x could not be read", YUB_REMAN_PAGE_CODE);
  return false;
}

// Polls with `poll` until it answers true, sleeping `seconds` between polls (after
// `between`), at most for the configured hours: then an explicit error and false.
template <class Poll, class Between>
bool pollUntilDone(Poll poll, ui16 seconds, Between between) {
  // Only the sleeps count towards the limit, not the time the commands take. With 2 hours and 60
  // seconds the limit is 7200, reached after 120 sleeps, and one more poll still runs before the
  // error. `seconds` must not be 0, or the sum would never grow; MonitorReman therefore turns 0
  // into 1.
  const ui64 limit = ui64(ConsoleConfig::instance().remanPollHours) * 3600;
  ui64 slept = 0;
  while (!poll()) {
    if (slept >= limit) {
      fail("Remanufacturing still in progress after %d hours: polling stopped",
           ConsoleConfig::instance().remanPollHours);
      return false;
    }
    between();
    delays(static_cast<std::int16_t>(seconds));
    slept += seconds;
  }
  return true;
}

// Heads above 255 read as head 255: not depopped.
bool headDepopped(ui32 head) { return IsHeadDepopped(static_cast<ui8>(std::min<ui32>(head, 0xFF))); }

bool pollReport(bool verbose, ui16 seconds) {
  // A poll reads page 90h twice, first for the head count and then for the status and report.
  return pollUntilDone([verbose] { return ReceiveDiagnosticResults(verbose, GetActiveHeadCount()); }, seconds,
                       [] {});
}

}  // namespace

ui8 GetActiveHeadCount() {
  logp_notime(" ");
  if (!readPage()) return 0;
  // Bit n set means head n is off, so 0x05 (heads 0 and 2) gives 6 active.
  const ui8 depopped = get_byte("R", 8);
  ui8 active = 0;
  for (ui8 head = 0; head < YUB_MAX_HEADS; ++head)
    if ((depopped & (1u << head)) == 0) ++active;
  return active;
}

bool IsHeadDepopped(ui8 head) {
  if (!readPage() || head >= YUB_MAX_HEADS) return false;
  return (get_byte("R", 8) & (1u << head)) != 0;
}

ui16 SendDiagnosticRemanufacturing(bool start) {
  putPage({YUB_REMAN_PAGE_CODE, start ? YUB_START_REMAN_STATE : YUB_STOP_REMAN_OPS, 0, 0});
  return sendPage(4);
}

ui16 SendDiagnosticTranslate() {
  dmarst("w");
  setfill_buf("W");
  fillbyte(0, 0, 14);
  // Page length 0x0A covers the 10 bytes after the header, 14 in all. Bytes 6 to 13 are the
  // address to translate, with the block address 0xFF big-endian in the first four.
  constexpr std::array<ui8, 14> kPage{0x40, 0, 0, 0x0A, 0, 0x05, 0, 0, 0, 0xFF, 0, 0, 0, 0};
  for (ui32 i = 0; i < kPage.size(); ++i) put_byte("W", i, kPage[i]);
  return drSendDiagnostic(0, 1, 0, 0, 0, 14);
}

bool IsDriveFormatCorrupt() {
  // The read may fail here and its sense is the answer, so both error actions are CONT for the
  // probe; on return they are LOGC, whatever they were before.
  iea("CONT");
  eea("CONT");
  reset();
  // A SCSI reset leaves a unit attention for a following command to report; it is taken here so
  // that the sense checked below belongs to the read.
  drTur();
  drTur();
  drRead6(0, 0);
  const bool corrupt = expKCQ(3, 0x31, -1);
  iea("LOGC");
  eea("LOGC");
  return corrupt;
}

bool ReceiveDiagnosticResults(bool verbose, ui8 headCount) {
  // A page that cannot be read reports nothing, and ends the polls.
  if (!readPage()) return true;
  const ui8 status = get_byte("R", 4), asc = get_byte("R", 5), ascq = get_byte("R", 6);
  // Any code but 0x84 counts as finished, so a failed operation (0x5D) ends the polls as well.
  const bool done = asc != kInProgress;
  if (!verbose) return done;
  logp(" ");
  logp_notime("      Remanufacturing Results");
  logp_notime("      -----------------------");
  if (done) {
    const ui8 depopped = get_byte("R", 8);
    for (ui32 head = 0; head < headCount; ++head) {
      if (head < YUB_MAX_HEADS && (depopped & (1u << head)) != 0)
        logp_notime("       HD%u = 1 (Depopped)", head);
      else
        logp_notime("       HD%u = 0 (Active)", head);
    }
    logp_notime((status & 0x02) != 0 ? "       ABORTED = 1    (Remanufacturing Operation WAS aborted)"
                                     : "       ABORTED = 0    (Remanufacturing Operation WAS NOT aborted)");
    logp_notime((status & 0x01) != 0 ? "       DTALOST = 1    (User data has been destroyed)"
                                     : "       DTALOST = 0    (User data was not destroyed)");
  }
  switch (asc) {
    case kInProgress: logp_notime("       ASC     = 0x84 (Remanufacturing in progress)"); break;
    case 0x5D: logp_notime("       ASC     = 0x5D (Last remanufacturing process failed)"); break;
    case 0x00: logp_notime("       ASC     = 0x00 (Remanufacturing complete)"); break;
    default: logp_notime("       ASC     = 0x%02x (Unrecognized ASC value)", asc); break;
  }
  switch (ascq) {
    case 0: logp_notime("       ASCQ    = 0x00 (Drive is requesting firmware download)"); break;
    case 2: logp_notime("       ASCQ    = 0x%02x (Remanufacturing step %02x - Diagnostics)", ascq, ascq); break;
    case 3: logp_notime("       ASCQ    = 0x%02x (Remanufacturing step %02x - Repair)", ascq, ascq); break;
    default: logp_notime("       ASCQ    = 0x%02x (Remanufacturing step %02x)", ascq, ascq); break;
  }
  logp_notime("       FRU     = 0x%02x", get_byte("R", 7));
  logp_notime(" ");
  return done;
}

bool ActivateAllHeads() {
  logp_notime("      Activating all heads on the drive");
  putPage(testSetUp(kActivateAll, 0xFF));
  iea("CONT");
  sendPage(YUB_REMAN_PAGE_LEN);
  iea("LOGC");
  SendDiagnosticRemanufacturing(true);
  pollReport(false, 60);
  return true;
}

bool MonitorReman(bool verbose, ui8 delay) {
  bool done = false;
  pollUntilDone(
      [&] {
        done = ReceiveDiagnosticResults(verbose, GetActiveHeadCount());
        return done;
      },
      delay != 0 ? delay : 1, [] { logn("."); });
  // False when the poll limit was reached; a page that could not be read counts as done.
  return done;
}

bool DepopHead(ui32 head) {
  const ui8 active = GetActiveHeadCount();
  logp_notime("      Drive has %d active heads", active);
  bool attempted = false;
  ui32 initial = 0;
  // At least 3 heads must be active. An unreadable page counts as 0 active heads and lands here
  // too; the wait and the final check below still run.
  if (active <= 2) {
    logp_notime("      Not enough active heads to depop head 0x%02x", head);
  } else {
    if (headDepopped(head)) {
      logp_notime("      Head 0x%02x has already been depopped", head);
      logp_notime("      Depopping head 0 instead");
      head = 0;
    }
    drReadCapacity(0, 0);
    // Taken out at once, because the next read of page 90h overwrites "R".
    initial = get_long("R", 0);
    logp_notime("      Initial drive capacity is %u", initial);
    logp_notime("      Attempting to depop head %u\n", head);

    // Prefilled so that sense bytes the drive does not write show as 0x57 and cannot pass for the
    // expected answer.
    setfill_buf("S");
    fillbyte(0x57, 0, kSenseBytes);
    putPage(testSetUp(kDepop, head <= 6 ? static_cast<ui8>(1u << head) : 0x80));
    rptbuf("W", 0, YUB_REMAN_PAGE_LEN);
    dmarst("a");
    sendPage(YUB_REMAN_PAGE_LEN);
    SendDiagnosticRemanufacturing(true);
    rptbuf("S", 0, 32);
    if (expKCQ(1, 0x0B, 2)) {
      logp_notime("      Successfully created ENCLOSURE DEGRADED WARNING via head depop");
    } else {
      fail("Drive did not respond to send diagnostic as expected");
      logp_notime("   Expected: 01/0B/02   Actual:%02x/%02x/%02x", get_byte("S", 2), get_byte("S", 12),
                  get_byte("S", 13));
      rptbuf("S", 0, 32);
    }
    attempted = true;
  }

  pollReport(true, 10);
  logp_notime("\n      Drive has %d active heads", GetActiveHeadCount());
  if (!headDepopped(head)) {
    fail("Head %u was NOT depopped", head);
  } else {
    drReadCapacity(0, 0);
    const ui32 capacity = get_long("R", 0);
    logp_notime("      Drive capacity is %u", capacity);
    // Only a depop tried here can have changed the capacity.
    if (attempted && capacity == initial) fail("Capacity not updated after depop");
  }
  return attempted;
}
