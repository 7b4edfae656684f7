#include "TestBase/source/servo.h"

#include <array>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/FCmd.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui16 kReadRam = 0x0101, kWriteAddress = 0x0001, kWriteValue = 0x0201, kControl = 0x00FF,
               kSymbol = 0x0501, kZap = 0x1C01;

// Platform or legacy form, decided by the drive's page C3h; transfers in DMA mode.
bool platformForm() {
  const bool platform = cVpdC3().c3_isPlatform();
  xfermode("DMARW", 0);
  return platform;
}

// The factory servo command: d always, C0 with `c0`, the address split over
// parameters 1 (bits 15-0) and 3 (bits 31-16).
ui16 servo(bool c0, ui16 command, ui16 parm1, ui16 parm3 = 0) {
  return drSendServoCommand(1, 0, 0, c0 ? 1 : 0, command, parm1, 0, parm3, 0, 0, 0, 0);
}

ui8 byteOf(ui32 value, unsigned k) { return static_cast<ui8>(value >> (8 * k)); }

// "W" and "R" cleared over their first 64 bytes, the DMA pointers at their start.
void clearBuffers() {
  for (const char* buffer : {"W", "R"}) {
    setfill_buf(buffer);
    fillbyte(0, 0, 64);
  }
  dmarst("a");
}

// A vendor CDB moving `bytes` (1 out of "W", 2 into "R", 0 none). PVN's opcode
// table does not know F9h and F6h, so each says its own transfer.
ui16 legacyCdb(std::array<ui8, 10> cdb, ui8 direction, ui32 bytes) {
  set_rw_dl(direction, bytes);
  return io10(cdb[0], cdb[1], cdb[2], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9]);
}

// The 16-byte block sent with F9h, then run with F6h 11h (2 bytes back).
ui16 legacyBlock(std::array<ui8, 8> block) {
  clearBuffers();
  for (ui32 i = 0; i < block.size(); ++i) put_byte("W", i, block[i]);
  if (const ui16 result = legacyCdb({0xF9, 0, 0, 0, 0, 0, 0, 16, 0, 0}, 1, 16)) return result;
  dmarst("a");
  return legacyCdb({0xF6, 0x11, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 2);
}

// F6h 10h with a servo command and its parameter, both least significant byte first.
ui16 legacyCommand(ui16 command, ui16 parm, ui8 direction, ui32 bytes) {
  dmarst("a");
  return legacyCdb({0xF6, 0x10, byteOf(command, 0), byteOf(command, 1), byteOf(parm, 0), byteOf(parm, 1), 0, 0, 0, 0},
                   direction, bytes);
}

std::array<ui8, 8> addressBlock(ui8 second, ui32 address) {
  return {0x01, second, byteOf(address, 0), byteOf(address, 1), 0, 0, byteOf(address, 2), byteOf(address, 3)};
}

ui32 littleEndian(ui32 offset, unsigned bytes) {
  ui32 value = 0;
  for (unsigned k = 0; k < bytes; ++k) value |= ui32{get_byte("R", offset + k)} << (8 * k);
  return value;
}

}  // namespace

ui16 readServoRam(ui32 address, ui16& value) {
  if (platformForm()) {
    if (const ui16 result = servo(true, kReadRam, static_cast<ui16>(address), static_cast<ui16>(address >> 16)))
      return result;
    value = static_cast<ui16>(littleEndian(42, 2));
    return 0;
  }
  if (const ui16 result = legacyBlock(addressBlock(0x01, address))) return result;
  value = get_int("R", 0);
  return 0;
}

ui16 writeServoRam(ui32 address, ui16 value) {
  if (platformForm()) {
    if (const ui16 result = servo(true, kWriteAddress, static_cast<ui16>(address), static_cast<ui16>(address >> 16)))
      return result;
    return servo(false, kWriteValue, value);
  }
  if (const ui16 result = legacyBlock(addressBlock(0x00, address))) return result;
  return legacyCommand(kWriteValue, value, 0, 0);
}

ui16 sendServoControl(ui8 a, ui8 b) {
  if (platformForm()) return servo(true, kControl, static_cast<ui16>(a << 8 | b));
  return legacyBlock({0xFF, 0x00, b, a, 0, 0, 0, 0});
}

ui16 getServoSymbolAddress(ui16 symbol, ui32& address) {
  if (platformForm()) {
    if (const ui16 result = servo(false, kSymbol, symbol)) return result;
    address = littleEndian(46, 4);
    return 0;
  }
  clearBuffers();
  if (const ui16 result = legacyCommand(kSymbol, symbol, 2, 4)) return result;
  address = ui32{get_byte("R", 2)} << 24 | ui32{get_byte("R", 3)} << 16 | ui32{get_byte("R", 0)} << 8 |
            get_byte("R", 1);
  return 0;
}

ui16 sendServoZapCommand(ui8 value) {
  platformForm();
  return servo(true, kZap, value);
}

ui16 readServoSymbol(ui16 symbol, ui16& value) {
  ui32 address = 0;
  if (const ui16 result = getServoSymbolAddress(symbol, address)) return result;
  return readServoRam(address, value);
}

ui16 writeServoSymbol(ui16 symbol, ui16 value) {
  ui32 address = 0;
  if (const ui16 result = getServoSymbolAddress(symbol, address)) return result;
  return writeServoRam(address, value);
}

ui16 unlockDiagnostics() { return drUnlockDiagnostics(); }

ui16 servoSeek(ui8 head, ui32 cylinder) { return drPhysicalSeek(cylinder, head, 1, 1, 1, 1, 1, 0, 1); }

ui16 percentToServoUnits(ui16 percent) { return static_cast<ui16>(percent / 100.0 * 4096); }
