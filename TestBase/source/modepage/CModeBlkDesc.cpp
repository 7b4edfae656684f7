/*
 * Reads and writes the fields of a short block descriptor, each method passing its byte range to
 * checkAccess() before touching the store, so a failed check gives 0 or false.
 */
#include "TestBase/source/modepage/CModeBlkDesc.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CModeBlkDesc::~CModeBlkDesc() = default;

ui64 CModeBlkDesc::numberOfBlocks() const {
  if (!checkAccess("CModeBlkDesc::numberOfBlocks(void) const", 0, 4)) return 0;
  return store().getUI32(0);
}

ui32 CModeBlkDesc::blockLength() const {
  if (!checkAccess("CModeBlkDesc::blockLength(void) const", 5, 3)) return 0;
  // Byte 5 is the high part of the 24-bit value, so bytes 00 02 00 give 0x200, or 512.
  return (ui32{store().getUI8(5)} << 16) | store().getUI16(6);
}

bool CModeBlkDesc::setBlockLength(ui32 length) {
  if (!checkAccess("CModeBlkDesc::setBlockLength(ui32)", 5, 3)) return false;
  store().putUI8(5, static_cast<ui8>(length >> 16));
  store().putUI16(6, static_cast<ui16>(length));
  return true;
}

bool CModeBlkDesc::setNumberOfBlocks(ui64 blocks) {
  if (!checkAccess("CModeBlkDesc::setNumberOfBlocks(ui64)", 0, 4)) return false;
  store().putUI32(0, static_cast<ui32>(blocks));
  return true;
}
