// A meta store: the mode-page fields that apply to one drive, by code. Scripts and
// test code hold it; it owns its map.
#pragma once

#include <memory>

#include "TestBase/source/modepage/CMPMetaStoreImpl.h"

class CMPMetaStore {
 public:
  CMPMetaStore();
  CMPMetaStore(const CMPMetaStore& mp_ms);
  CMPMetaStore& operator=(const CMPMetaStore& mp_ms);
  ~CMPMetaStore();

  bool add(const CMPField& fld);
  const CMPField* find(mpFieldCode_e code) const;
  const CMPField* first() const;
  const CMPField* next(mpFieldCode_e code) const;
  bool isEmpty() const;
  void remove(mpFieldCode_e code);

 private:
  std::unique_ptr<CMPMetaStoreImpl> map_;
};

// The store's field of the code; reported and null when absent.
const CMPField* findMPField(mpFieldCode_e code, const CMPMetaStore& meta);
// The field's label ("No Name" without one); "Invalid field code", reported, when
// the store lacks the code.
const char* MPFieldName(const CMPMetaStore& meta, mpFieldCode_e code);
// The store's label of the code, else the first registered table's.
const char* fieldLabel(mpFieldCode_e code, const CMPMetaStore& meta, const char* defaultName);
