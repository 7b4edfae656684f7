/*
 * Reads and writes servo RRO table entries by wedge number and switches the servo's ZAP source.
 * Entry access runs through entryAddress(), which looks up the table symbol anew on each call, and
 * then goes to servo RAM. Methods that start from an LBA rely on probe(), which translates it with
 * a Send and a Receive Diagnostic and overwrites the start of the shared "W" and "R" buffers.
 */
#include "TestBase/source/zap.h"

#include <array>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/FCmd.h"
#include "TestBase/source/servo.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui16 kRroTable = 151, kRroEntries = 140;
constexpr ui8 kControlFromRam = 2, kControlFromDisc = 5;
constexpr ui32 kTranslateBytes = 14;

}  // namespace

// Codes below 7 get entrySize 1, codes from 7 on get 2, and those from 16 on also count as
// platform: 10 gives entrySize 2 without platform.
zap::zap(ui8 behaviorCode)
    : entrySize(behaviorCode < 7 ? 1 : 2), rroTableSymbol(kRroTable), restoreValue(0), platform(behaviorCode >= 16) {}

ui16 zap::entryAddress(ui16 wedge, ui32& address) const {
  ui32 base = 0;
  if (const ui16 result = getServoSymbolAddress(rroTableSymbol, base)) return result;
  // Wedge 100 lies at base + 200 with entrySize 2 and at base + 100 with entrySize 1.
  address = base + ui32{wedge} * entrySize;
  return 0;
}

ui16 zap::readEntry(ui16 wedge, ui16& value) const {
  ui32 address = 0;
  if (const ui16 result = entryAddress(wedge, address)) return result;
  return readServoRam(address, value);
}

ui16 zap::writeEntry(ui16 wedge, ui16 value) const {
  ui32 address = 0;
  if (const ui16 result = entryAddress(wedge, address)) return result;
  return writeServoRam(address, value);
}

ui16 zap::ZapFromRam() {
  drUnlockDiagnostics();
  return sendServoControl(kControlFromRam, 0);
}

ui16 zap::ZapFromDisc() {
  drUnlockDiagnostics();
  return sendServoControl(kControlFromDisc, 0);
}

ui16 zap::SetZapRRO(ui16 wedge, ui16 value) {
  drUnlockDiagnostics();
  return writeEntry(wedge, value);
}

ui16 zap::RestoreZapRRO(ui16 wedge) { return SetZapRRO(wedge, restoreValue); }

ui16 zap::GetZapRRO(ui16 wedge) {
  drUnlockDiagnostics();
  ui16 value = 0;
  readEntry(wedge, value);
  return value;
}

ui16 zap::DisplayZapRRO(ui16 wedge) {
  drUnlockDiagnostics();
  ui16 value = 0;
  if (const ui16 result = readEntry(wedge, value)) return result;
  logp_notime("\tServo Wedge %u RRO_TABLE[] Value = %d", unsigned{wedge}, int{value});
  return 0;
}

ui16 zap::Disable(ui16 wedge) {
  if (const ui16 result = SetZapRRO(wedge, 0)) return result;
  if (const ui16 result = ZapFromDisc()) return result;
  if (!platform) return 0;
  if (const ui16 result = sendServoZapCommand(0)) return result;
  return sendServoZapCommand(1);
}

ui16 zap::Enable(ui32 lba, ui16 rroValue) {
  if (platform) {
    sendServoZapCommand(3);
    ui32 base = 0, entries = 0;
    if (const ui16 result = getServoSymbolAddress(kRroTable, base)) return result;
    if (const ui16 result = getServoSymbolAddress(kRroEntries, entries)) return result;
    for (ui32 i = 0; i < entries; ++i) {
      // Codes from 16 on were given entrySize 2, so this fixed step reaches the same addresses as
      // entryAddress().
      const ui32 address = base + 2 * i;
      if (writeServoRam(address, 0) != 0) fail("zap::Enable(lba), Servo register write at 0x%x", address);
    }
  }
  const auto wedge = static_cast<ui16>(GetServoWedge(lba));
  ZapFromRam();
  SetZapRRO(wedge, rroValue);
  return wedge;
}

bool zap::probe(ui32 lba, ui32& wedge, ui16& result) {
  drUnlockDiagnostics();
  xfermode("DMARW", 0);
  // Zeros first, so that "W" bytes 10 to 13 go out as 0 and wedge reads 0 if nothing arrives in
  // "R".
  for (const char* buffer : {"W", "R"}) {
    setfill_buf(buffer);
    fillbyte(0, 0, 64);
  }
  // Page 40h with length 0Ah = 14 - 4; the LBA follows from byte 6 on.
  constexpr std::array<ui8, 6> kHeader{0x40, 0, 0, 0x0A, 0, 0x06};
  for (ui32 i = 0; i < kHeader.size(); ++i) put_byte("W", i, kHeader[i]);
  put_long("W", 6, lba);
  result = drSendDiagnostic(0, 1, 0, 0, 0, kTranslateBytes);
  // Sent even after a failed Send Diagnostic; the earlier code is the one kept.
  const ui16 received = drReceiveDiagnostic(0, 0, kTranslateBytes);
  if (result == 0) result = received;
  wedge = get_long("R", 10);
  return result == 0;
}

ui32 zap::GetServoWedge(ui32 lba) {
  ui32 wedge = 0;
  ui16 result = 0;
  probe(lba, wedge, result);
  return wedge;
}

ui16 zap::GetWedgeLbaSpan(ui32 lastLba, ui32 lba, ui32 span[2]) {
  ui32 wedge = 0, next = 0;
  ui16 result = 0;
  if (!probe(lba, wedge, result)) return result;
  const auto sameWedge = [&](ui32 other, bool& same) {
    if (!probe(other, next, result)) return false;
    same = static_cast<ui16>(next) == static_cast<ui16>(wedge);
    return true;
  };
  bool same = true;
  span[0] = lba;
  // Testing for 0 first keeps span[0] - 1 from wrapping. If LBAs 98 to 103 share a wedge and lba
  // is 100, this loop probes 99, 98 and 97 and stops at 98; the next one probes 101 to 104 and
  // stops at 103.
  while (span[0] > 0) {
    if (!sameWedge(span[0] - 1, same)) return result;
    if (!same) break;
    --span[0];
  }
  span[1] = lba;
  while (span[1] < lastLba) {
    if (!sameWedge(span[1] + 1, same)) return result;
    if (!same) break;
    ++span[1];
  }
  return 0;
}
