/*
 * Walks a code table from its start and takes a null table as an empty one.
 */
#include "TestBase/source/namemap.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

const char* namemap_Lookup(const namemap_s* table, i32 code) {
  if (table == nullptr) return nullptr;
  // Only a null name ends the walk, so 0 can be a code.
  for (; table->name != nullptr; ++table)
    if (table->code == code) return table->name;
  return nullptr;
}

const char* namemap_Find(const namemap_s* table, i32 code, const char* cannot_find) {
  if (const char* name = namemap_Lookup(table, code)) return name;
  return cannot_find != nullptr ? cannot_find : "namemap_Find() called with NULL cannot_find_string";
}
