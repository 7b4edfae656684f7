/*
 * Assigns an IBM set member by member, so a member added to the struct must be added here too.
 */
#include "TestBase/source/chgdef/ChgDefIBM_s.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

ChgDefIBM_s& ChgDefIBM_s::operator=(const ChgDefIBM_s& other) {
  if (this == &other) return *this;
  key = other.key;
  cdbByte3 = other.cdbByte3;
  cdbByte4 = other.cdbByte4;
  configs = other.configs;
  return *this;
}

ChgDefIBM_s::~ChgDefIBM_s() = default;
