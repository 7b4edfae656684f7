/*
 * Reads and writes big-endian bit fields that may straddle bytes, by handing the header's field
 * walks small functions that fetch and store one byte of the accessor. Limits are checked first,
 * because the walks shift by amounts that make sense only within them. A write reads each byte
 * before storing it, so its accessor must allow both.
 */
#include "TestBase/source/Buffer/bufman.h"

#include <algorithm>
#include <cstdint>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// The offset of the field's k-th byte; past 32 bits the highest, which no accessor
// holds.
ui32 byteAt(ui32 byte_offset, ui32 k) { return static_cast<ui32>(std::min<ui64>(ui64{byte_offset} + k, UINT32_MAX)); }

}  // namespace

ui32 getBEVal(const CBufferAccess& ba, ui32 byte_offset, int bit_offset, int bit_count) {
  if (bit_offset < 0 || bit_offset > 7 || bit_count < 1 || bit_count > 32) return 0;
  return readBEField(bit_offset, bit_count, [&](ui32 k) { return ba.getUI8(byteAt(byte_offset, k)); });
}

void putBEVal(ui32 val, int bit_offset, int bit_count, const CBufferAccess& ba, ui32 byte_offset) {
  constexpr const char* kName =
      "putBEVal(ui32 const val, int const bit_offset, int const bit_count, CBufferAccess const &ba, ui32 const "
      "byte_offset)";
  if (bit_offset < 0 || bit_offset > 7) {
    fail("%s: Received out of range bit offset=%d", kName, bit_offset);
    return;
  }
  if (bit_count < 1 || bit_count > 32) {
    fail("%s: Received out of range bit count=%d", kName, bit_count);
    return;
  }
  writeBEField(
      val, bit_offset, bit_count, [&](ui32 k) { return ba.getUI8(byteAt(byte_offset, k)); },
      [&](ui32 k, ui8 byte) { ba.putUI8(byteAt(byte_offset, k), byte); });
}

// Works without touching a buffer. With bit_offset 3 and bit_count 6, four bits fit the first
// byte, and (6 - 3 + 6) / 8 = 1 gives the following byte.
ui32 lastBEByteOffset(ui32 byte_offset, int bit_offset, int bit_count) {
  if (bit_count <= 0 || std::int64_t{bit_count} <= std::int64_t{bit_offset} + 1) return byte_offset;
  return byte_offset + static_cast<ui32>((std::int64_t{bit_count} - bit_offset + 6) / 8);
}
