// Names of codes: tables of {code, name} pairs ended by a pair whose name is null.
#pragma once

#include "TestBase/source/tbtypes.h"

struct namemap_s {
  i32 code;
  const char* name;
};

// The name of the first pair with `code`; null when none has it.
const char* namemap_Lookup(const namemap_s* table, i32 code);
// The same; `cannot_find` when none has it, and for a null `cannot_find`
// "namemap_Find() called with NULL cannot_find_string".
const char* namemap_Find(const namemap_s* table, i32 code, const char* cannot_find);
