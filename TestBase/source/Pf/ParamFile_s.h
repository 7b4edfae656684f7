// The in-memory form of one parameter file: what a drive of one customer
// configuration must look like (mode pages, INQUIRY data, log pages, the change
// definitions, capacities and named constants).
#pragma once

#include <vector>

#include "TestBase/source/Pf/AltCapacity.h"
#include "TestBase/source/Pf/Constants.h"
#include "TestBase/source/chgdef/CChgDefField.h"
#include "TestBase/source/chgdef/ChgDefIBM_s.h"
#include "TestBase/source/inquiry/CInquiryPage.h"
#include "TestBase/source/logpage/CLogPages.h"
#include "TestBase/source/modepage/CModePages.h"

namespace ParamFile_n {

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
