/*
 * Converts integers to and from raw bytes in either byte order, and reads or replaces bit fields
 * inside bytes. The whole-integer routines touch the bytes directly and check nothing. The field
 * routines first test their limits with bitsInRange or fieldInRange and then pass the work to
 * shared helpers. fieldBytes and bitsBytes use the same two tests, so a size of 0 means that the
 * matching read or write would be refused.
 */
#include "TestBase/source/byteman.h"

#include <bit>

#include "OpenPVN/pvn_buffers.h"
#include "TestBase/source/Buffer/bufman.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// The field runs down from hi_bit to bit 0 at the lowest, so hi_bit 2 leaves room for 1 to 3 bits.
bool bitsInRange(ui8 hi_bit, ui8 bit_count) { return hi_bit <= 7 && bit_count >= 1 && bit_count <= hi_bit + 1; }
bool fieldInRange(int bit_offset, int bit_count) {
  return bit_offset >= 0 && bit_offset <= 7 && bit_count >= 1 && bit_count <= 32;
}

}  // namespace

// The shift is done in int, so 0x1234 gives 0x123412 and the cast cuts it to 0x3412.
ui16 ByteSwap16(ui16 value) { return static_cast<ui16>(value << 8 | value >> 8); }
ui32 ByteSwap32(ui32 value) { return __builtin_bswap32(value); }

ui32 computeMaxUI32Value(ui32 bit_count) {
  // Shifting a 32-bit value by 32 or more is undefined, so the full width is answered before the
  // shift.
  if (bit_count >= 32) return 0xFFFFFFFFu;
  return (ui32{1} << bit_count) - 1;
}

ui32 countOnes(ui32 val, ui32 bit_count) {
  return static_cast<ui32>(std::popcount(val & computeMaxUI32Value(bit_count)));
}

ui16 get_int_le(const char* r_w_s, ui32 addr) { return ByteSwap16(get_int(r_w_s, addr)); }
ui32 get_long_le(const char* r_w_s, ui32 addr) { return ByteSwap32(get_long(r_w_s, addr)); }

ui16 getBE16(const ui8* p) { return static_cast<ui16>(p[0] << 8 | p[1]); }
// Each of the upper bytes is widened before its shift: as a plain int, a first byte of 0x80 or
// more would be shifted into the sign bit.
ui32 getBE32(const ui8* p) { return ui32{p[0]} << 24 | ui32{p[1]} << 16 | ui32{p[2]} << 8 | p[3]; }
ui16 getLE16(const ui8* p) { return static_cast<ui16>(p[0] | p[1] << 8); }
ui32 getLE32(const ui8* p) { return p[0] | ui32{p[1]} << 8 | ui32{p[2]} << 16 | ui32{p[3]} << 24; }

void putBE16(ui8* p, ui16 value) {
  p[0] = static_cast<ui8>(value >> 8);
  p[1] = static_cast<ui8>(value);
}

void putBE32(ui8* p, ui32 value) {
  p[0] = static_cast<ui8>(value >> 24);
  p[1] = static_cast<ui8>(value >> 16);
  p[2] = static_cast<ui8>(value >> 8);
  p[3] = static_cast<ui8>(value);
}

void putLE16(ui8* p, ui16 value) {
  p[0] = static_cast<ui8>(value);
  p[1] = static_cast<ui8>(value >> 8);
}

void putLE32(ui8* p, ui32 value) {
  p[0] = static_cast<ui8>(value);
  p[1] = static_cast<ui8>(value >> 8);
  p[2] = static_cast<ui8>(value >> 16);
  p[3] = static_cast<ui8>(value >> 24);
}

ui8 getBits(ui8 value, ui8 hi_bit, ui8 bit_count) {
  return bitsInRange(hi_bit, bit_count) ? fieldBits(value, hi_bit, bit_count) : 0;
}

void putBits(ui8 value, ui8 hi_bit, ui8 bit_count, ui8* p) {
  if (p == nullptr || !bitsInRange(hi_bit, bit_count)) return;
  p[0] = withFieldBits(p[0], hi_bit, bit_count, value);
}

ui32 getBEVal(const ui8* p, int bit_offset, int bit_count) {
  if (p == nullptr || !fieldInRange(bit_offset, bit_count)) return 0;
  return readBEField(bit_offset, bit_count, [p](ui32 k) { return p[k]; });
}

void putBEVal(ui32 val, int bit_offset, int bit_count, ui8* p) {
  if (p == nullptr || !fieldInRange(bit_offset, bit_count)) return;
  // The helper reaches the array only through these callbacks, one fetching byte k and one storing
  // it, so the bytes at p must be readable as well as writable.
  writeBEField(
      val, bit_offset, bit_count, [p](ui32 k) { return p[k]; }, [p](ui32 k, ui8 byte) { p[k] = byte; });
}

ui32 fieldBytes(int bit_offset, int bit_count) {
  // The helper gives the index of the last byte touched, counted from 0, so one more is the number
  // of bytes.
  return fieldInRange(bit_offset, bit_count) ? lastBEByteOffset(0, bit_offset, bit_count) + 1 : 0;
}

ui32 bitsBytes(ui8 hi_bit, ui8 bit_count) { return bitsInRange(hi_bit, bit_count) ? 1 : 0; }
