/*
 * Checks two PVN buffer names and then moves the range through a local 128-byte array, piece by
 * piece from the front.
 */
#include "TestBase/source/buffer.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

void copybuffer(const char* src, ui32 src_off, const char* dest, ui32 dest_off, ui32 length) {
  static constexpr const char* kFunction =
      "void copybuffer(const char *src, ui32 src_off, const char *dest, ui32 dest_off, ui32 length)";
  if (src == nullptr || dest == nullptr) {
    fail("%s: Received NULL src or dest pointer", kFunction);
    return;
  }
  // PVN names a buffer by its first letter in either case.
  if (std::toupper(static_cast<unsigned char>(src[0])) == std::toupper(static_cast<unsigned char>(dest[0]))) {
    fail("%s: Cannot move data within same buffer", kFunction);
    return;
  }
  constexpr ui32 kPiece = 128;
  std::array<ui8, kPiece> piece{};
  while (length != 0) {
    const ui32 count = std::min(length, kPiece);
    // Both block calls work on the current fill buffer, so it is switched before each of them. A
    // length of 300 goes as 128, 128 and 44; if a call fails, the pieces already written stay.
    setfill_buf(src);
    if (get_obb_block(src_off, count, piece.data()) != 0) return;
    setfill_buf(dest);
    if (put_obb_block(dest_off, count, piece.data()) != 0) return;
    src_off += count;
    dest_off += count;
    length -= count;
  }
}
