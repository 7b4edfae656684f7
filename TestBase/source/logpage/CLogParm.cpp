/*
 * Decodes the fields of one log parameter and defines how parameters compare. The getters check
 * the size before they read. The comparisons ask isIncomplete first, so they call code only on
 * complete parameters.
 */
#include "TestBase/source/logpage/CLogParm.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

ui16 CLogParm::code() const {
  if (!checkAccess("CLogParm::code", 0, 2)) return 0xDEAD;
  return store().getUI16(0);
}

ui8 CLogParm::length() const {
  if (!checkAccess("CLogParm::length", 3, 1)) return 0;
  return store().getUI8(3);
}

bool CLogParm::controlBit(const char* name, ui8 bit) const {
  if (!checkAccess(name, 2, 1)) return false;
  // The shift binds tighter than the mask, so the wanted bit moves to the bottom first: a control
  // byte of 0x42 has ds (bit 6) and lbin (bit 1) set.
  return (store().getUI8(2) >> bit & 1) != 0;
}

bool CLogParm::du() const { return controlBit("CLogParm::du", 7); }
bool CLogParm::ds() const { return controlBit("CLogParm::ds", 6); }
bool CLogParm::tsd() const { return controlBit("CLogParm::tsd", 5); }
bool CLogParm::etc() const { return controlBit("CLogParm::etc", 4); }

ui8 CLogParm::tmc() const {
  if (!checkAccess("CLogParm::tmc", 2, 1)) return 0;
  // Bits 2 and 3 form the value: 0x0c gives 3.
  return store().getUI8(2) >> 2 & 3;
}

bool CLogParm::lbin() const { return controlBit("CLogParm::lbin", 1); }
bool CLogParm::lp() const { return controlBit("CLogParm::lp", 0); }

// With a length byte of 4 the parameter needs 8 bytes, so 7 are incomplete; surplus bytes do not
// matter.
bool CLogParm::isIncomplete() const {
  // The length byte is read only where it exists, so nothing is reported.
  return size() < 4 || size() < 4u + store().getUI8(3);
}

bool operator<(const CLogParm& a, const CLogParm& b) {
  if (a.isIncomplete()) return false;
  if (b.isIncomplete()) return true;
  return a.code() < b.code();
}

bool operator==(const CLogParm& a, const CLogParm& b) {
  const bool incompleteA = a.isIncomplete(), incompleteB = b.isIncomplete();
  if (incompleteA || incompleteB) return incompleteA && incompleteB;
  return a.code() == b.code();
}
