/*
 * Reads the page code and the length from a log page header, checking first that the bytes exist.
 */
#include "TestBase/source/logpage/CLogPageHeader.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

ui8 CLogPageHeader::code() const {
  if (!checkAccess("CLogPageHeader::code", 0, 1)) return 0xAD;
  return store().getUI8(0);
}

ui16 CLogPageHeader::length() const {
  if (!checkAccess("CLogPageHeader::length", 2, 2)) return 0xDEAD;
  return store().getUI16(2);
}
