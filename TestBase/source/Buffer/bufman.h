// Big-endian bit fields of an accessor. A field is (byte_offset, bit_offset,
// bit_count): its most significant bit is bit `bit_offset` (0 to 7, 7 the most
// significant) of byte `byte_offset`; it runs towards bit 0 and on from bit 7 of
// each following byte, for `bit_count` bits (1 to 32).
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"

// The field's value; 0 for a bit offset outside 0 to 7 or a bit count outside 1 to
// 32. Bytes the accessor refuses read as 0.
ui32 getBEVal(const CBufferAccess& ba, ui32 byte_offset, int bit_offset, int bit_count);

// Writes the low `bit_count` bits of `val` into the field, leaving the other bits of
// its bytes; an offset or count out of range is reported and writes nothing.
void putBEVal(ui32 val, int bit_offset, int bit_count, const CBufferAccess& ba, ui32 byte_offset);

// The last byte the field touches: byte_offset for a count of 0 or less or a field
// within its first byte.
ui32 lastBEByteOffset(ui32 byte_offset, int bit_offset, int bit_count);

// The bits [hi_bit - count + 1, hi_bit] of `byte`, and `byte` with them replaced by
// the low `count` bits of `value` (hi_bit 0 to 7, count 1 to hi_bit + 1).
inline ui8 fieldBits(ui8 byte, int hi_bit, int count) {
  return static_cast<ui8>((byte >> (hi_bit - count + 1)) & (0xFFu >> (8 - count)));
}
inline ui8 withFieldBits(ui8 byte, int hi_bit, int count, ui32 value) {
  const int low = hi_bit - count + 1;
  const unsigned mask = (0xFFu >> (7 - hi_bit)) & (0xFFu << low);
  return static_cast<ui8>((byte & ~mask) | ((value << low) & mask));
}

// The walks of a field within its limits (bit offset 0 to 7, count 1 to 32) over
// its bytes k = 0, 1, ...: get(k) reads one, put(k, byte) writes one.
template <class Get>
ui32 readBEField(int bit_offset, int bit_count, Get get) {
  ui32 value = 0;
  for (ui32 k = 0; bit_count > 0; ++k, bit_offset = 7) {
    const int n = bit_offset + 1 < bit_count ? bit_offset + 1 : bit_count;
    value = (value << n) | fieldBits(get(k), bit_offset, n);
    bit_count -= n;
  }
  return value;
}
template <class Get, class Put>
void writeBEField(ui32 val, int bit_offset, int bit_count, Get get, Put put) {
  for (ui32 k = 0; bit_count > 0; ++k, bit_offset = 7) {
    const int n = bit_offset + 1 < bit_count ? bit_offset + 1 : bit_count;
    bit_count -= n;
    put(k, withFieldBits(get(k), bit_offset, n, val >> bit_count));
  }
}
