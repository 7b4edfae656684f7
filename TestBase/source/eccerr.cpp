/*
 * Plants an ECC error in one block and checks that a read reports it. createAndVerifyECCError
 * writes fresh data, turns the correction span into a bit count, then runs createECCError and
 * verifyECCError in that order. getLongXferLen measures the extra bytes that it expects as
 * long_xfer_len. A failing step logs its own arguments and its caller then adds its own, so the
 * log reads from the inner call outwards.
 */
#include "TestBase/source/eccerr.h"

#include <algorithm>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/cioto.h"
#include "TestBase/source/info.h"
#include "TestBase/source/logFunc.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

const char* yesNo(bool value) { return value ? "true" : "false"; }

}  // namespace

ui16 eccErrorBits(ui16 rw_correction_span, bool recoverable) {
  // Two roundings to double, as the products are written; 3 x 0.7 x 10 falls below 21.
  const double share = rw_correction_span * (recoverable ? 0.7 : 1.25);
  // Truncated: a span of 3 gives 20 bits when recoverable, and 3.75 x 10 = 37.5, so 37, when not.
  return static_cast<ui16>(share * 10);
}

ui16 getLongXferLen(ui16 block_size) {
  constexpr const char* kName = "getLongXferLen(ui16 block_size)";
  // Bit 02h, CHECK CONDITION, is left out of the mask because this read is meant to be refused.
  stat_mask(0xFD);
  drReadLong(0, 0, 2);
  stat_mask(0xFF);
  if (expKCQ(5, 0x24, 0)) {
    // The information field holds the requested length minus the true one. With 512-byte blocks
    // and 574 bytes its low half is FDC4h (2 - 574), and 2 - 512 - FDC4h is 62 in 16 bits.
    if ((get_byte("S", 0) & 0x80) != 0 && (get_byte("S", 2) & 0x20) != 0)
      return static_cast<ui16>(2 - block_size - get_int("S", 5));
    fail("%s: Both the Valid Bit and ILI bit should be set", kName);
    logError();
    return 0;
  }
  if (commandOk()) {
    fail("%s: Read Long should have returned a check condtion", kName);
    return 0;
  }
  fail("%s: Read Long did not return a 5/24/00 error", kName);
  logError();
  return 0;
}

ui16 getRWCorrectionSpan() { return cVpdC3().c3_MaxReadCorrectionSpan(); }

bool createECCError(ui32 lba, ui16 span, ui16 xfer_len) {
  bool ok = false;
  if (drReadLong(1, lba, xfer_len) != 0) {
    fail("Error performing Read Long command");
  } else {
    copybuf("RW", 0, xfer_len);
    // The k most significant bits of each byte inverted, k = min(remaining, 8); bits
    // past the transfer would not reach the drive.
    ui32 remaining = span;
    for (ui32 i = 0; remaining > 0 && i < xfer_len; ++i) {
      // A span of 20 inverts bytes 0 and 1 whole and the upper four bits of byte 2 (mask F0h).
      const ui32 k = std::min<ui32>(remaining, 8);
      put_byte("W", i, static_cast<ui8>(get_byte("R", i) ^ (0xFF << (8 - k))));
      remaining -= k;
    }
    ok = drWriteLong(lba, xfer_len) == 0;
    if (!ok) fail("Error performing Write Long command");
  }
  if (ok) return true;
  logError();
  logp_notime("   --> createECCError(lba=0x%lx, span=0x%x, xfer_len=0x%x)", static_cast<unsigned long>(lba),
              static_cast<unsigned>(span), static_cast<unsigned>(xfer_len));
  return false;
}

bool verifyECCError(ui32 lba, bool recoverable) {
  {
    // The inner block ends the scope of timeOut, so the former time-out is back before the result
    // is judged.
    cioto timeOut(15);
    stat_mask(0xFD);
    drRead10(0, 1, lba, 1, 0);
    stat_mask(0xFF);
  }
  if (recoverable ? expKCQ(1, 0x18, -1) : expKCQ(3, 0x11, 0)) return true;
  fail("Error verifying ECC error");
  logError();
  logp_notime("   --> verifyECCError(lba=0x%lx, recoverable=%s)", static_cast<unsigned long>(lba), yesNo(recoverable));
  return false;
}

bool createAndVerifyECCError(ui32 lba, bool recoverable, ui16 long_xfer_len, ui16 rw_correction_span,
                             ui32 block_size) {
  setfill_buf("W");
  filli(0, 0, block_size);
  if (drWrite10(0, 1, lba, 1, 0) != 0) {
    fail("Error writing LBA 0x%lx", static_cast<unsigned long>(lba));
    logError();
  } else {
    const ui16 bits = eccErrorBits(rw_correction_span, recoverable);
    if (createECCError(lba, bits, static_cast<ui16>(long_xfer_len + block_size)) &&
        verifyECCError(lba, recoverable))
      return true;
  }
  logp_notime("   --> createAndVerifyECCError(lba=0x%lx, recoverable=%s, long_xfer_len=0x%x,",
              static_cast<unsigned long>(lba), yesNo(recoverable), static_cast<unsigned>(long_xfer_len));
  logp_notime("                               rw_correction_span=0x%x, block_size=0x%lx)",
              static_cast<unsigned>(rw_correction_span), static_cast<unsigned long>(block_size));
  return false;
}
