#include "TestBase/source/logpage/CLogParm.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// Bit `bit` of the control byte, after the size check under `name`.
bool controlBit(const CLogParm& parm, const char* name, ui8 bit, const CPageData& store) {
  if (!parm.checkAccess(name, 2, 1)) return false;
  return (store.getUI8(2) >> bit & 1) != 0;
}

}  // namespace

ui16 CLogParm::code() const {
  if (!checkAccess("CLogParm::code", 0, 2)) return 0xDEAD;
  return store().getUI16(0);
}

ui8 CLogParm::length() const {
  if (!checkAccess("CLogParm::length", 3, 1)) return 0;
  return store().getUI8(3);
}

bool CLogParm::du() const { return controlBit(*this, "CLogParm::du", 7, store()); }
bool CLogParm::ds() const { return controlBit(*this, "CLogParm::ds", 6, store()); }
bool CLogParm::tsd() const { return controlBit(*this, "CLogParm::tsd", 5, store()); }
bool CLogParm::etc() const { return controlBit(*this, "CLogParm::etc", 4, store()); }

ui8 CLogParm::tmc() const {
  if (!checkAccess("CLogParm::tmc", 2, 1)) return 0;
  return store().getUI8(2) >> 2 & 3;
}

bool CLogParm::lbin() const { return controlBit(*this, "CLogParm::lbin", 1, store()); }
bool CLogParm::lp() const { return controlBit(*this, "CLogParm::lp", 0, store()); }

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
