/*
 * Holds a type beside a copy of the source's bytes, and leaves the copying of those bytes to
 * CPageData.
 */
#include "TestBase/source/chgdef/CChgDefField.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CChgDefField::CChgDefField(ChgDefFieldType_e type, const CBufferAccess& source) : value_(source), type_(type) {}

CChgDefField& CChgDefField::operator=(const CChgDefField& other) {
  if (this == &other) return *this;
  value_ = other.value_;
  type_ = other.type_;
  return *this;
}

CChgDefField::~CChgDefField() = default;
