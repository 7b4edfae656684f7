/*
 * Turns accessor calls into calls of the PVN library, which is told the buffer by letter and the
 * place by address. The constructor settles the letter once, and an empty letter marks an accessor
 * without a buffer. Each access is checked against the size given at construction, then start is
 * moved by the offset.
 */
#include "TestBase/source/Buffer/CBufferAccessOBB.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/CSetFillBuf.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CBufferAccessOBB::CBufferAccessOBB(ui32 size, const char* r_w_s, ui32 offset, AccessMode_e mode)
    : CBufferAccess(size, mode), offset_(offset) {
  constexpr const char* kName = "CBufferAccessOBB::CBufferAccessOBB(ui32, char const *const, ui32, AccessMode_e)";
  if (r_w_s == nullptr) {
    fail("%s: Received NULL r_w_s ptr", kName);
    return;
  }
  // Refuses both an empty text and a longer one such as "RW".
  if (std::strlen(r_w_s) != 1) {
    fail("%s: buffer input must contain one character", kName);
    return;
  }
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(r_w_s[0])));
  if (letter != 'R' && letter != 'W' && letter != 'S') {
    fail("%s: Buffer \"%s\" invalid", kName, r_w_s);
    return;
  }
  // The second element stays '\0' from its initialiser, so letter_ is a proper string for the
  // library calls. The early returns above leave it empty.
  letter_[0] = letter;
}

CBufferAccessOBB::~CBufferAccessOBB() = default;

ui32 CBufferAccessOBB::address(ui32 start) const {
  // Offset 0xFFFFFFF0 and start 0x20 add up to 0x100000010, which becomes 0xFFFFFFFF; cut to 32
  // bits it would be 0x10, a valid-looking address near the start of the buffer.
  return static_cast<ui32>(std::min<ui64>(ui64{offset_} + start, UINT32_MAX));
}

ui8 CBufferAccessOBB::getUI8(ui32 start) const {
  if (!checkAccess("CBufferAccessOBB::getUI8(ui32)", false, start, 1)) return 0;
  return get_byte(letter_, address(start));
}

ui16 CBufferAccessOBB::getUI16(ui32 start) const {
  if (!checkAccess("CBufferAccessOBB::getUI16(ui32)", false, start, 2)) return 0;
  return get_int(letter_, address(start));
}

ui32 CBufferAccessOBB::getUI32(ui32 start) const {
  if (!checkAccess("CBufferAccessOBB::getUI32(ui32)", false, start, 4)) return 0;
  return get_long(letter_, address(start));
}

void CBufferAccessOBB::getMany(ui32 start, ui32 count, ui8* destination) const {
  if (!checkAccess("CBufferAccessOBB::getMany(ui32, ui32, ui8*)", false, start, count)) return;
  // get_obb_block takes no letter, so the buffer is chosen through this object. It has a name so
  // that it lives until the block call has returned; an unnamed temporary would be gone before it.
  const CSetFillBuf fill(letter_);
  get_obb_block(address(start), count, destination);
}

void CBufferAccessOBB::putUI8(ui32 start, ui8 value) const {
  if (!checkAccess("CBufferAccessOBB::putUI8(ui32, ui8)", true, start, 1)) return;
  put_byte(letter_, address(start), value);
}

void CBufferAccessOBB::putUI16(ui32 start, ui16 value) const {
  if (!checkAccess("CBufferAccessOBB::putUI16(ui32, ui16)", true, start, 2)) return;
  put_int(letter_, address(start), value);
}

void CBufferAccessOBB::putUI32(ui32 start, ui32 value) const {
  if (!checkAccess("CBufferAccessOBB::putUI32(ui32, ui32)", true, start, 4)) return;
  put_long(letter_, address(start), value);
}

void CBufferAccessOBB::putMany(ui32 start, ui32 count, const ui8* source) const {
  if (!checkAccess("CBufferAccessOBB::putMany(ui32, ui32, ui8 const*)", true, start, count)) return;
  // As in getMany, the object must exist before the block call and outlast it.
  const CSetFillBuf fill(letter_);
  put_obb_block(address(start), count, source);
}

bool CBufferAccessOBB::isInitialised(const char* name) const {
  if (letter_[0] != '\0') return true;
  fail("%s: Attempt to access uninitialized object", name);
  return false;
}
