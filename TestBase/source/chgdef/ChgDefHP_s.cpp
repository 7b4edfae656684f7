// The version record of this file's types, which need no code of their own.
#include "TestBase/source/chgdef/ChgDefHP_s.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();
