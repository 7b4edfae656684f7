// The fields of a meta store, by ascending code.
#pragma once

#include <map>

#include "TestBase/source/modepage/CMPField.h"

class CMPMetaStoreImpl {
 public:
  CMPMetaStoreImpl() = default;
  CMPMetaStoreImpl(const CMPMetaStoreImpl&) = default;
  CMPMetaStoreImpl& operator=(const CMPMetaStoreImpl& other);

  // False, reported, when the code is already present.
  bool insert(const CMPField& fld);
  bool isEmpty() const;
  void erase(mpFieldCode_e code);
  const CMPField* find(mpFieldCode_e code) const;
  const CMPField* first() const;
  // The field of the next larger code; null when `code` is absent or the last.
  const CMPField* next(mpFieldCode_e code) const;

 private:
  std::map<mpFieldCode_e, CMPField> map_;
};
