// One typed value of a change definition: a key, a password or a field an IBM
// configuration sets. Copies are deep.
#pragma once

#include "TestBase/source/CPageData.h"
#include "TestBase/source/chgdef/ChgDefField.h"

class CChgDefField {
 public:
  CChgDefField() = default;  // no bytes, type Invalid
  // A copy of all of the source's bytes.
  CChgDefField(ChgDefFieldType_e type, const CBufferAccess& source);
  CChgDefField(const CChgDefField& other) = default;
  CChgDefField& operator=(const CChgDefField& other);
  virtual ~CChgDefField();

  ChgDefFieldType_e type() const { return type_; }
  const CBufferAccessMem& value() const { return value_.readAccess(); }
  const CBufferAccessMem& value() { return value_.writeAccess(); }
  ui32 size() const { return value_.size(); }

 private:
  CPageData value_;
  ChgDefFieldType_e type_ = CHGDEF_INVALID_e;
};
