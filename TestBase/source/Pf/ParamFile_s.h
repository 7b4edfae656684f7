// The in-memory form of one parameter file: what a drive of one customer
// configuration must look like (mode pages, INQUIRY data, log pages, the change
// definitions, capacities and named constants).
#pragma once

#include <vector>

#include "TestBase/source/chgdef/CChgDefField.h"
#include "TestBase/source/chgdef/ChgDefIBM_s.h"
#include "TestBase/source/inquiry/CInquiryPage.h"
#include "TestBase/source/logpage/CLogPages.h"
#include "TestBase/source/modepage/CModePages.h"

namespace ParamFile_n {

inline constexpr ui32 kMaxAltCapacities = 5;

struct AltCapacity_s {
  bool present = false;  // an entry was read
  ui32 count = 0;        // entries read
  ui16 blockSize[kMaxAltCapacities] = {};
  ui32 capacity[kMaxAltCapacities] = {};
};

struct PfConstants_s {
  ui32 errRecMin = 0;
  bool present = false;  // the file defines err_rec_min
};

struct ParamFile_s {
  AltCapacity_s altCapacity;
  ui16 customer = 0;
  CChgDefField hpPassword;  // type Password, 3 bytes; empty without an HP section
  ChgDefIBM_s ibmChgDef;
  PfConstants_s constants;
  std::vector<CInquiryPage> inquiryPages;  // the standard page, then VPD pages by code
  ui32 maxCapacity = 0;
  CLogPages logPages;
  CModePages changeablePages;
  CModePages defaultPages;
};

}  // namespace ParamFile_n
