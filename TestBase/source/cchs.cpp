/*
 * Moves a drive address between its three fields and the 8-byte form in a PVN buffer, and prints
 * it to the log.
 */
#include "TestBase/source/cchs.h"

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

void CCHS::fromBuffer(const char* r_w_s, ui32 offset) {
  cylinder_ = ui32{get_byte(r_w_s, offset)} << 16 | get_int(r_w_s, offset + 1);
  head_ = get_byte(r_w_s, offset + 3);
  sector_ = get_long(r_w_s, offset + 4);
}

void CCHS::toBuffer(const char* r_w_s, ui32 offset) const {
  // Only the low 24 bits of the cylinder are stored, top byte first: 0x012345 becomes 0x01 and
  // then 0x2345.
  put_byte(r_w_s, offset, static_cast<ui8>(cylinder_ >> 16));
  put_int(r_w_s, offset + 1, static_cast<ui16>(cylinder_));
  put_byte(r_w_s, offset + 3, head_);
  put_long(r_w_s, offset + 4, sector_);
}

void CCHS::print(const char* prefix) const {
  logp("%s Cylinder: 0x%-6lx  Head: 0x%-2x  Sector:  0x%-8lx", prefix != nullptr ? prefix : "",
       static_cast<unsigned long>(cylinder_), unsigned{head_}, static_cast<unsigned long>(sector_));
}
