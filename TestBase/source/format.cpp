/*
 * Formats the drive and sets or checks its block size. The formatDrive overloads and formatWithG
 * end in one internal routine, which sends FORMAT UNIT with the immediate bit and leaves the
 * waiting to pollFormat. The overloads with a block size put a MODE SELECT before the format and a
 * READ CAPACITY after it, and formatToDefaultBlockSize decides from mode page 03h whether to run
 * that sequence. Parameter data is built in "W" and replies are read from "R", so a reply has to
 * be checked before the next command.
 */
#include "TestBase/source/format.h"

#include <algorithm>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/framework/ScriptInterrupt.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/info.h"
#include "TestBase/source/logFunc.h"
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/vermin.h"
#include "config/ConsoleConfig.h"
#include "platform/IoClock.h"

ZKV_VERMIN_RECORD();

namespace {

// FORMAT UNIT parameter list header, byte 1.
constexpr ui8 kFov = 0x80, kDpry = 0x40, kDcrt = 0x20, kImmed = 0x02;
constexpr ui32 kMostBlockLength = 0xFFFFFF;  // the block descriptor's 24-bit field
constexpr const char* kSetBlockSize = "setBlockSize(ui32 block_size)";
constexpr const char* kVerifyBlockSize = "verifyBlockSize(ui32 block_size)";
constexpr const char* kFormatWithSize = "formatDrive(bool plist, bool cert, ui32 block_size)";

const char* withOrOut(bool with) { return with ? "" : "out"; }

// CHECK CONDITION, NOT READY, LOGICAL UNIT NOT READY, FORMAT IN PROGRESS; the
// additional length must reach ASC and ASCQ.
bool formatInProgress() {
  return isStatus(2) && (get_byte("S", 2) & 0x0F) == 2 && get_byte("S", 7) > 5 && get_byte("S", 12) == 0x04 &&
         get_byte("S", 13) == 0x04;
}

std::uint64_t pollLimitTicks() {
  // At least an hour; at most a million (the milliseconds stay within 64 bits).
  const auto hours = static_cast<std::uint64_t>(std::clamp(ConsoleConfig::instance().formatPollHours, 1L, 1'000'000L));
  return platform::millisecondsToTicks(hours * 3600 * 1000);
}

// Polls TEST UNIT READY until the format ends, logging its progress.
bool pollFormat() {
  logp("0 percent complete");
  const std::uint64_t start = platform::ioNow();
  const std::uint64_t limit = pollLimitTicks();
  ui32 last = 0;
  for (;;) {
    // A drive that is still formatting answers CHECK CONDITION; mask 0 keeps this expected answer
    // from counting as a failed command.
    stat_mask(0);
    drTur();
    stat_mask(0xFF);
    if (commandOk()) {
      logp("Format Complete");
      return true;
    }
    // Past the limit, or the script stopped, the poll ends as a failed format.
    if (!formatInProgress() || platform::ioNow() - start >= limit || scriptInterrupted()) {
      logError();
      fail("Error during format");
      return false;
    }
    // Without the SKSV bit, bytes 16 and 17 hold no progress value.
    if ((get_byte("S", 15) & 0x80) != 0) {
      const ui32 percent = formatPercent(get_int("S", 16));
      if (percent > last) {
        logp("%u percent complete", percent);
        last = percent;
      }
    }
    // The wait shrinks as the format advances, from 100 at the start to 10 once 90 percent is
    // logged.
    delays(static_cast<std::int16_t>(100 - std::min<ui32>(last, 100)));
  }
}

bool format(bool plist, bool cert, bool keepGrown) {
  logp("Formatting drive with%s PList...", withOrOut(plist));
  if (keepGrown) logp("                 with Glist...");
  logp("                 with%s Cert...", withOrOut(cert));
  // FOV has to be set for DPRY and DCRT to be heeded. The two arguments are inverted, as those
  // bits switch a feature off: both true give 82h, both false E2h.
  const ui8 flags = kFov | kImmed | (plist ? 0 : kDpry) | (cert ? 0 : kDcrt);
  // The shift puts the flags in byte 1 of the big-endian header; the zero in bytes 2 and 3 says
  // that no defect list follows.
  put_long("W", 0, ui32{flags} << 16);
  // FMTDATA, and CMPLST unless the grown list stays; the builder resets "W".
  drFormat(0, 1, keepGrown ? 0 : 1, 0, 0, 0, 0, 0);
  if (!commandOk()) {
    fail("Error issuing format");
    return false;
  }
  return pollFormat();
}

}  // namespace

// Dividing by 6554 keeps the top at 90, as 65535 / 6554 is 9, where 6553 would give 10. The
// halfway value 32768 gives 4, so 40.
ui32 formatPercent(ui16 progress) { return progress / 6554u * 10u; }

bool formatDrive(bool plist, bool cert) { return format(plist, cert, false); }

bool formatDrive(bool plist) { return formatDrive(plist, plist); }

bool formatWithG(bool plist, bool cert) { return format(plist, cert, true); }

bool formatDrive(bool plist, bool cert, ui32 block_size) {
  if (setBlockSize(block_size) && formatDrive(plist, cert) && verifyBlockSize(block_size)) return true;
  logp_notime("   --> %s", kFormatWithSize);
  return false;
}

// The type of the second argument picks the overload: a ui32 is a block size, a bool is the
// certification choice.
bool formatDrive(bool plist, ui32 block_size) { return formatDrive(plist, plist, block_size); }

bool setBlockSize(ui32 block_size) {
  if (block_size > kMostBlockLength) {
    fail("%s: Block size 0x%lx does not fit the 24-bit block length", kSetBlockSize,
         static_cast<unsigned long>(block_size));
    return false;
  }
  drModeSense10(0, 0, 0x3F, 16, 0);
  if (!commandOk()) {
    fail("%s: Error performing Mode Sense 10 of page 0x3f", kSetBlockSize);
    logError();
    return false;
  }
  // Bytes 6 and 7 are the block descriptor length; the offsets written below hold only for one
  // 8-byte descriptor right after the 8-byte header.
  if (get_int("R", 6) != 8) {
    fail("%s: Mode Sense 10 of page 0x3f did not return block header", kSetBlockSize);
    return false;
  }
  // The header and block descriptor sent back: lengths, medium type and device
  // parameter cleared, the number of blocks all ones, the new block length.
  copybuf("RW", 0, 16);
  put_long("W", 0, 0);
  put_long("W", 8, 0xFFFFFFFF);
  // The length is split over bytes 13 to 15: 520 (208h) becomes 00 02 08.
  put_byte("W", 13, static_cast<ui8>(block_size >> 16));
  put_int("W", 14, static_cast<ui16>(block_size));
  drModeSelect10(1, 0, 16);
  if (!commandOk()) {
    fail("%s: Error performing Mode Select 10", kSetBlockSize);
    logError();
    return false;
  }
  return true;
}

bool verifyBlockSize(ui32 block_size) {
  drReadCapacity(0, 0);
  if (!commandOk()) {
    fail("%s: Error performing Read Capacity.", kVerifyBlockSize);
    logError();
    return false;
  }
  const ui32 actual = get_long("R", 4);
  if (actual != block_size) {
    fail("%s: Block Size is not 0x%lx, Actual size is 0x%lx", kVerifyBlockSize,
         static_cast<unsigned long>(block_size), static_cast<unsigned long>(actual));
    return false;
  }
  return true;
}

bool formatToDefaultBlockSize(bool force, const CMPMetaStore& meta) {
  ui32 defaultSize = 0, currentSize = 0;
  bool readsOk = true;
  if (!SenseModeField(defaultSize, MP3_BYTES_PER_PHY_SECT_e, meta, PC_DEFAULT_e, DBD_NO_e, MS10_e)) {
    fail("Mode sense to Mode Page 0x03 to retrieve default block size failed.");
    readsOk = false;
  }
  if (!SenseModeField(currentSize, MP3_BYTES_PER_PHY_SECT_e, meta, PC_CURRENT_e, DBD_NO_e, MS10_e)) {
    fail("Mode sense to Mode Page 0x03 to retrieve current block size failed.");
    readsOk = false;
  }
  bool needed = false;
  if (force) {
    logp("Always format, since ForceFormat=true.");
    needed = true;
  } else if (readsOk && currentSize != defaultSize) {
    logp("Current blocksize = %lx.", static_cast<unsigned long>(currentSize));
    logp("Default blocksize = %lx.", static_cast<unsigned long>(defaultSize));
    logp("Perform a format, since the current blocksize and the default blocksize don't match.");
    needed = true;
  }
  // With force set, a failed read of either value still ends here with false and no format.
  if (!needed || !readsOk) return readsOk;
  logp("Formatting drive to DEFAULT block size.");
  return formatDrive(true, defaultSize);
}
