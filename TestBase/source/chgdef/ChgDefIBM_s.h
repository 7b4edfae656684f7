// The IBM change-definition set of a parameter file: the key or password, bytes 3
// and 4 of the change-definition CDB and the configurations in file order.
#pragma once

#include <vector>

#include "TestBase/source/chgdef/CChgDefConfig.h"
#include "TestBase/source/chgdef/CChgDefField.h"

struct ChgDefIBM_s {
  ChgDefIBM_s() = default;
  ChgDefIBM_s(const ChgDefIBM_s&) = default;
  ChgDefIBM_s& operator=(const ChgDefIBM_s& other);
  ~ChgDefIBM_s();

  CChgDefField key;  // type Key for 3 bytes, Password for 4 to 7
  ui8 cdbByte3 = 0;
  ui8 cdbByte4 = 0;
  std::vector<CChgDefConfig> configs;
};
