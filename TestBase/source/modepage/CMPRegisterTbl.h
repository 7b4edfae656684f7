// Registers one field table with MPTblRegistry for its own lifetime.
#pragma once

#include "TestBase/source/modepage/mpField.h"

class CMPRegisterTbl {
 public:
  explicit CMPRegisterTbl(const mpField_s* table);
  ~CMPRegisterTbl();
  CMPRegisterTbl(const CMPRegisterTbl&) = delete;
  CMPRegisterTbl& operator=(const CMPRegisterTbl&) = delete;

 private:
  const mpField_s* table_ = nullptr;
};
