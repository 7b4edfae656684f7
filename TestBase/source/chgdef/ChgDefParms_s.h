// The selector of one IBM change-definition configuration: the definition
// parameter and three vendor-specific bytes.
#pragma once

#include "TestBase/source/tbtypes.h"

struct ChgDefParms_s {
  ChgDefParms_s() = default;
  ChgDefParms_s(ui8 dpValue, ui8 vs1Value, ui8 vs2Value, ui8 vs3Value)
      : dp(dpValue), vs1(vs1Value), vs2(vs2Value), vs3(vs3Value) {}
  ChgDefParms_s(const ChgDefParms_s&) = default;
  ChgDefParms_s& operator=(const ChgDefParms_s&) = default;

  ui8 dp = 0;
  ui8 vs1 = 0;
  ui8 vs2 = 0;
  ui8 vs3 = 0;
};
