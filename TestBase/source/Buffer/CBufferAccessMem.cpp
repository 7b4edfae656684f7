/*
 * Checks each access, then works directly on the memory behind data_. Multi-byte values are put
 * together and taken apart by shifts, one byte at a time, so the result depends neither on the
 * host's byte order nor on the alignment of the address.
 */
#include "TestBase/source/Buffer/CBufferAccessMem.h"

#include <cstring>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

// Only forgets the pointer; the memory stays with its owner.
CBufferAccessMem::~CBufferAccessMem() { data_ = nullptr; }

ui8 CBufferAccessMem::getUI8(ui32 start) const {
  if (!checkAccess("CBufferAccessMem::getUI8(ui32)", false, start, 1)) return 0;
  return data_[start];
}

ui16 CBufferAccessMem::getUI16(ui32 start) const {
  if (!checkAccess("CBufferAccessMem::getUI16(ui32)", false, start, 2)) return 0;
  const ui8* p = data_ + start;
  // Bytes 0x12 0x34 give 0x1234.
  return static_cast<ui16>(p[0] << 8 | p[1]);
}

ui32 CBufferAccessMem::getUI32(ui32 start) const {
  if (!checkAccess("CBufferAccessMem::getUI32(ui32)", false, start, 4)) return 0;
  const ui8* p = data_ + start;
  // The bytes are widened to ui32 before the shift, because a plain ui8 becomes a signed int and
  // 0x80 << 24 would run into its sign bit.
  return ui32{p[0]} << 24 | ui32{p[1]} << 16 | ui32{p[2]} << 8 | p[3];
}

void CBufferAccessMem::getMany(ui32 start, ui32 count, ui8* destination) const {
  constexpr const char* kName = "CBufferAccessMem::getMany(ui32, ui32, ui8*) const";
  // Tested before the count, so a null pointer is reported even when no bytes are asked for.
  if (destination == nullptr) {
    fail("%s: Received NULL ptr", kName);
    return;
  }
  if (!checkAccess(kName, false, start, count)) return;
  if (count != 0) std::memcpy(destination, data_ + start, count);
}

void CBufferAccessMem::putUI8(ui32 start, ui8 value) const {
  if (!checkAccess("CBufferAccessMem::putUI8(ui32, ui8) const", true, start, 1)) return;
  data_[start] = value;
}

void CBufferAccessMem::putUI16(ui32 start, ui16 value) const {
  if (!checkAccess("CBufferAccessMem::putUI16(ui32, ui16) const", true, start, 2)) return;
  data_[start] = static_cast<ui8>(value >> 8);
  data_[start + 1] = static_cast<ui8>(value);
}

void CBufferAccessMem::putUI32(ui32 start, ui32 value) const {
  if (!checkAccess("CBufferAccessMem::putUI32(ui32, ui32) const", true, start, 4)) return;
  ui8* p = data_ + start;
  p[0] = static_cast<ui8>(value >> 24);
  p[1] = static_cast<ui8>(value >> 16);
  p[2] = static_cast<ui8>(value >> 8);
  p[3] = static_cast<ui8>(value);
}

void CBufferAccessMem::putMany(ui32 start, ui32 count, const ui8* source) const {
  constexpr const char* kName = "CBufferAccessMem::putMany(ui32, ui32, ui8 const*) const";
  if (source == nullptr) {
    fail("%s: Received NULL ptr", kName);
    return;
  }
  if (!checkAccess(kName, true, start, count)) return;
  // memmove, because source may overlap the target, for instance when it points into this same
  // memory through data().
  if (count != 0) std::memmove(data_ + start, source, count);
}

bool CBufferAccessMem::isInitialised(const char* name) const {
  // The pointer decides, not the size: null memory given with size 8 is refused here, before the
  // range is looked at.
  if (data_ != nullptr) return true;
  fail("%s: Accessing uninitialized object", name);
  return false;
}
