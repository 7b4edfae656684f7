// A mode-page field descriptor: a reference to one static row of a field table.
#pragma once

#include "TestBase/source/modepage/mpField.h"

class CMPField {
 public:
  CMPField();  // the undefined field
  explicit CMPField(const mpField_s* row);  // null: the undefined field
  CMPField(const CMPField& fld);
  CMPField& operator=(const CMPField& fld);
  ~CMPField();

  mpFieldCode_e code() const;
  // The row's label, or `defaultName` when it has none.
  const char* name(const char* defaultName = "No Name") const;
  ui8 page() const;
  ui8 subPage() const;
  ui32 sizeInBits() const;
  // The row; the undefined-field row when there is none.
  const mpField_s* fieldPtr() const;

 private:
  const mpField_s* row_ = nullptr;
};

// The last byte of the page the field touches.
ui32 lastBEByteOffset(const CMPField& fld);
