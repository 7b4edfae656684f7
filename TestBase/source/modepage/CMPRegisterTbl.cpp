/*
 * Ties a field table's registration to an object's lifetime: the constructor registers a non-null
 * table and the destructor unregisters the same one, while a null table is reported and never
 * reaches the registry.
 */
#include "TestBase/source/modepage/CMPRegisterTbl.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/modepage/MPTblRegistry.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CMPRegisterTbl::CMPRegisterTbl(const mpField_s* table) : table_(table) {
  if (table == nullptr) {
    fail("Received NULL mpField_s table pointer");
    testCodeTrace("CMPRegisterTbl::CMPRegisterTbl()");
    return;
  }
  MPTblRegistry::Register(table);
}

CMPRegisterTbl::~CMPRegisterTbl() {
  if (table_ != nullptr) MPTblRegistry::Unregister(table_);
  table_ = nullptr;
}
